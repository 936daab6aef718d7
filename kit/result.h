// Early returns on a failed result code, for code that runs a sequence of steps and answers
// the first failure:
//
//   RETURN_IF_FAILED(pin->QueryDirection(&direction));
//
// The argument is evaluated exactly once. A success code (S_FALSE included) goes on.
#pragma once

#include "platform/base.h"

#define RETURN_IF_FAILED(expression)                         \
  do {                                                       \
    const HRESULT tenvoraStepResult = (expression);          \
    if (FAILED(tenvoraStepResult)) return tenvoraStepResult; \
  } while (false)
