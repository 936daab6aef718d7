// Media type records (AM_MEDIA_TYPE) and their ownership rules.
//
// A record owns its format block (cbFormat bytes at pbFormat, task-allocator memory, present
// exactly when cbFormat is non-zero; pbFormat is never looked at when cbFormat is 0) and one
// reference on pUnk when that is set. A record handed out through IEnumMediaTypes::Next is a
// task-allocator block the receiver frees with DeleteMediaTypeRecord; a record passed in by a
// caller is borrowed: read and copied, never freed or changed.
//
// The empty state: GUID_NULL everywhere, no format block, no pUnk, bTemporalCompression FALSE,
// bFixedSizeSamples TRUE with lSampleSize 1.
#pragma once

#include "platform/media.h"

namespace tenvora {

// Puts `type` into the empty state; frees nothing it held.
void InitMediaTypeRecord(AM_MEDIA_TYPE* type);
// Deep copy over whatever `target` held (not freed). E_OUTOFMEMORY when the format block
// cannot be allocated: `target` then has every other field of `source`, its own pUnk
// reference and no format block, and can be cleared normally.
HRESULT CopyMediaTypeRecord(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Frees the format block and releases pUnk; the other fields keep their values.
void ClearMediaTypeRecord(AM_MEDIA_TYPE* type);
// Clears and frees a task-allocator record; null does nothing.
void DeleteMediaTypeRecord(AM_MEDIA_TYPE* type);

// Equal major type, subtype, format type, format length and format bytes; the other fields
// take no part.
bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);
// The major type or the format type is GUID_NULL.
bool IsIncompleteType(const AM_MEDIA_TYPE& type);
// `candidate` fits `pattern`, whose GUID_NULL major type, subtype or format type match anything
// (a GUID_NULL format type also skips the format block).
bool TypeMatchesPattern(const AM_MEDIA_TYPE& candidate, const AM_MEDIA_TYPE& pattern);

// An owning AM_MEDIA_TYPE: the record is its whole data, so a MediaType can be passed
// wherever an AM_MEDIA_TYPE is taken and copied as raw bytes by whoever takes its ownership.
class MediaType : public AM_MEDIA_TYPE {
 public:
  MediaType() { InitMediaTypeRecord(this); }
  ~MediaType() { ClearMediaTypeRecord(this); }
  MediaType(const MediaType&) = delete;
  MediaType& operator=(const MediaType&) = delete;

  // Replaces this type with a deep copy of `source`; S_OK, or E_OUTOFMEMORY when the
  // format block could not be copied. Assigning the own record changes nothing.
  HRESULT Assign(const AM_MEDIA_TYPE& source);

  bool operator==(const AM_MEDIA_TYPE& other) const { return SameMediaType(*this, other); }
  bool operator!=(const AM_MEDIA_TYPE& other) const { return !SameMediaType(*this, other); }
  bool IsIncomplete() const { return IsIncompleteType(*this); }
  bool MatchesPattern(const AM_MEDIA_TYPE& pattern) const {
    return TypeMatchesPattern(*this, pattern);
  }
};

static_assert(sizeof(MediaType) == sizeof(AM_MEDIA_TYPE), "MediaType is just the record");

}  // namespace tenvora
