/*
 * Deep-copies, clears and compares media type records. CopyMediaTypeRecord gives the target a
 * format block and pUnk reference of its own, which ClearMediaTypeRecord gives back.
 * MediaType::Assign chains the two, so old contents go before new ones arrive. Both comparisons
 * leave the format bytes to SameFormatBlock.
 */
#include "framework/media_type.h"

#include <cstring>

namespace tenvora {

namespace {
bool SameFormatBlock(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  // Equal lengths are settled first, so memcmp cannot read past the shorter block.
  if (a.cbFormat != b.cbFormat) return false;
  return a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}
}  // namespace

void InitMediaTypeRecord(AM_MEDIA_TYPE* type) {
  std::memset(type, 0, sizeof *type);
  type->bFixedSizeSamples = TRUE;
  type->lSampleSize = 1;
}

HRESULT CopyMediaTypeRecord(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  HRESULT hr = S_OK;
  *target = *source;
  if (source->cbFormat != 0) {
    // The struct assignment also copied the source's pointer; unless it is replaced here, both
    // records would free one block.
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (target->pbFormat == nullptr) {
      target->cbFormat = 0;
      hr = E_OUTOFMEMORY;
    } else {
      std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    }
  }
  // This runs even after a failed allocation, because clearing the target releases the copied
  // pUnk.
  if (target->pUnk != nullptr) target->pUnk->AddRef();
  return hr;
}

void ClearMediaTypeRecord(AM_MEDIA_TYPE* type) {
  if (type->cbFormat != 0) {
    CoTaskMemFree(type->pbFormat);
    type->cbFormat = 0;
    type->pbFormat = nullptr;
  }
  if (type->pUnk != nullptr) {
    type->pUnk->Release();
    type->pUnk = nullptr;
  }
}

void DeleteMediaTypeRecord(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return;
  ClearMediaTypeRecord(type);
  CoTaskMemFree(type);
}

HRESULT MediaType::Assign(const AM_MEDIA_TYPE& source) {
  // Clearing first would free the very block about to be copied.
  if (&source == this) return S_OK;
  ClearMediaTypeRecord(this);
  return SUCCEEDED(CopyMediaTypeRecord(this, &source)) ? S_OK : E_OUTOFMEMORY;
}

bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
         SameFormatBlock(a, b);
}

bool IsIncompleteType(const AM_MEDIA_TYPE& type) {
  return type.majortype == GUID_NULL || type.formattype == GUID_NULL;
}

bool TypeMatchesPattern(const AM_MEDIA_TYPE& candidate, const AM_MEDIA_TYPE& pattern) {
  if (pattern.majortype != GUID_NULL && pattern.majortype != candidate.majortype) return false;
  if (pattern.subtype != GUID_NULL && pattern.subtype != candidate.subtype) return false;
  if (pattern.formattype == GUID_NULL) return true;
  return pattern.formattype == candidate.formattype && SameFormatBlock(candidate, pattern);
}

}  // namespace tenvora
