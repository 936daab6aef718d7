// The platform's own Media Foundation objects an application builds a pipeline from, as the
// Windows test programs use them around the module's transform: the Source Reader
// (mfreadwrite.dll), byte streams on files, media sinks with their stream sinks, and the
// asynchronous callbacks a sink finalizes through. The module calls none of them.
#pragma once

#include "platform/media_foundation.h"

// Declares Media Foundation interfaces as abstract structs whose virtual methods stand in vtable
// order, so a call reaches the platform's own code by slot and not by name. Moving, dropping or
// inserting a method sends later calls to the wrong slot, and a base interface's methods come
// before those of the struct that derives from it. Samples travel by three routes: a Source Reader
// hands them to the application, a Sink Writer or media sink takes them to a file, and a Media
// Session moves them through a topology itself. Slow operations are split into a Begin call, the
// callback's Invoke, and an End call that collects the outcome. The imported functions create the
// starting objects, and MFStartup has to come before their use.
struct IMFMediaTypeHandler;
struct IMFPresentationClock;

// Interface ids are compared whole in QueryInterface, so one wrong digit makes the query answer
// E_NOINTERFACE. Being inline, each constant has a single definition however many sources include
// it.
inline constexpr IID IID_IMFSourceReader = {
    0x70AE66F2, 0xC809, 0x4E4F, {0x89, 0x15, 0xBD, 0xCB, 0x40, 0x6B, 0x79, 0x93}};
inline constexpr IID IID_IMFMediaSink = {
    0x6EF2A660, 0x47C0, 0x4666, {0xB1, 0x3D, 0xCB, 0xB7, 0x17, 0xF2, 0xFA, 0x2C}};
inline constexpr IID IID_IMFFinalizableMediaSink = {
    0xEAECB74A, 0x9A50, 0x42CE, {0x95, 0x41, 0x6A, 0x7F, 0x57, 0xAA, 0x4A, 0xD7}};
inline constexpr IID IID_IMFAsyncCallback = {
    0xA27003CF, 0x2354, 0x4F2A, {0x8D, 0x6A, 0xAB, 0x7C, 0xFF, 0x15, 0x43, 0x7E}};

// Stands in for a stream index in reader calls. Real indexes count up from 0, so values at the top
// of the DWORD range do not collide with them.
constexpr DWORD MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFD;
// Lets one SetStreamSelection call deselect everything before the wanted stream is selected, so
// the reader does not queue data for streams nobody reads.
constexpr DWORD MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFE;
// A bit in ReadSample's stream flags, to be tested with & since several may be set at once: flags
// of 0x3 carry both this and the end of stream. After it the reader takes no further calls.
constexpr DWORD MF_SOURCE_READERF_ERROR = 0x1;
// The end is reported here and not through ReadSample's HRESULT, which still succeeds, so a read
// loop that tests the result alone would not stop.
constexpr DWORD MF_SOURCE_READERF_ENDOFSTREAM = 0x2;

using MF_FILE_ACCESSMODE = DWORD;
using MF_FILE_OPENMODE = DWORD;
using MF_FILE_FLAGS = DWORD;
constexpr MF_FILE_ACCESSMODE MF_ACCESSMODE_WRITE = 2;
// An existing file is deleted and a new one made, so the tail of a longer earlier file cannot
// remain behind the new data.
constexpr MF_FILE_OPENMODE MF_OPENMODE_DELETE_IF_EXIST = 4;
constexpr MF_FILE_FLAGS MF_FILEFLAGS_NONE = 0;

// Links a Begin call to its End call: the callback receives this object and passes it to the
// matching End method of the object that started the operation.
struct IMFAsyncResult : IUnknown {
  // Hands back the state object given to the Begin call with a reference the caller releases; it
  // fails when that state was null.
  virtual HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) = 0;
  // The operation's outcome is the return value itself, so a failure here means the operation
  // failed and not the query.
  virtual HRESULT STDMETHODCALLTYPE GetStatus() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) = 0;
  // A borrowed pointer: it must not be released, and it stays good only while something else holds
  // the state object.
  virtual IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() = 0;
};

// Called on one of the platform's work queue threads when an asynchronous operation ends.
struct IMFAsyncCallback : IUnknown {
  // An implementation may answer E_NOTIMPL, and the platform then uses its default flags and
  // queue.
  virtual HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) = 0;
  // Work here should be short and must not wait for another callback on the same queue, since it
  // occupies a queue thread. The operation is not complete for its caller until the matching End
  // method is called with this result.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) = 0;
};

// A file or other stream of bytes, as media sources read and media sinks write them.
struct IMFByteStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) = 0;
  // A stream of unknown length answers -1, which reads as 0xFFFFFFFFFFFFFFFF in this unsigned
  // type, so check for it before using the length in arithmetic.
  virtual HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLength(ULONGLONG length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(ULONGLONG* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(ULONGLONG position) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* end) = 0;
  // Reads from the current position and moves it on. The count may be smaller than the size asked
  // for, and success with 0 bytes means the end.
  virtual HRESULT STDMETHODCALLTYPE Read(BYTE* bytes, ULONG size, ULONG* read) = 0;
  // The buffer has to stay allocated and untouched until EndRead, because the bytes arrive after
  // this call has returned.
  virtual HRESULT STDMETHODCALLTYPE BeginRead(BYTE* bytes, ULONG size, IMFAsyncCallback* callback,
                                              IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult* result, ULONG* read) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const BYTE* bytes, ULONG size, ULONG* written) = 0;
  // As with BeginRead, the buffer must outlive the call and keep its contents until EndWrite.
  virtual HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE* bytes, ULONG size,
                                               IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult* result, ULONG* written) = 0;
  // Origin 0 counts from the start and 1 from the current position: at position 100, origin 1 with
  // offset -20 leads to 80. There is no origin for the end, so seeking from there takes GetLength
  // first.
  virtual HRESULT STDMETHODCALLTYPE Seek(DWORD origin, LONGLONG offset, DWORD flags,
                                         ULONGLONG* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Without a callback in its creation attributes the reader works synchronously, and ReadSample
// blocks until it has a result. The usual order is to select streams, set the output type, read
// that type back, then read samples.
struct IMFSourceReader : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD stream, BOOL* selected) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD stream, BOOL selected) = 0;
  // Lists the formats the source itself offers: raise the index from 0 until the call answers
  // MF_E_NO_MORE_TYPES.
  virtual HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD stream, DWORD index,
                                                       IMFMediaType** type) = 0;
  // After a partial type was set, this returns the complete one, with the sample rate, channels
  // and block size the reader settled on. Buffers should be interpreted by this type.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD stream, IMFMediaType** type) = 0;
  // The type may be partial, such as a major type and a subtype alone; asking for an uncompressed
  // subtype makes the reader load a decoder. The reserved pointer must be null.
  virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD stream, DWORD* reserved,
                                                        IMFMediaType* type) = 0;
  // With GUID_NULL as format the position is a VT_I8 in units of 100 ns, so 1.5 seconds is
  // 15000000. The seek may land before the requested time, so exact positioning means checking the
  // timestamps of the samples that follow.
  virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID format,
                                                       const PROPVARIANT& position) = 0;
  // Success does not promise a sample: the pointer is null at the end of the stream or at a gap,
  // so check it before use. A returned sample belongs to the caller, who releases it. In
  // asynchronous mode the four output pointers must be null.
  virtual HRESULT STDMETHODCALLTYPE ReadSample(DWORD stream, DWORD flags, DWORD* actualStream,
                                               DWORD* streamFlags, LONGLONG* timestamp,
                                               IMFSample** sample) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush(DWORD stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD stream, REFGUID service, REFIID riid,
                                                        void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD stream, REFGUID key,
                                                             PROPVARIANT* value) = 0;
};

// The event queue shared by stream sinks, sources and the session. It serves one consumer:
// GetEvent fails while a BeginGetEvent request is pending.
struct IMFMediaEventGenerator : IUnknown {
  // Blocks until an event arrives, unless MF_EVENT_FLAG_NO_WAIT is given; an empty queue then
  // answers MF_E_NO_EVENTS_AVAILABLE.
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
  // Asks for a single event, so a listener calls it again after EndGetEvent to receive the next
  // one.
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(DWORD type, REFGUID extendedType, HRESULT status,
                                               const PROPVARIANT* value) = 0;
};

// Declared ahead because the two sink interfaces name each other: a stream sink returns its media
// sink, and a media sink returns its stream sinks.
struct IMFMediaSink;

// One input of a media sink. It asks for data by queueing request events, and ProcessSample
// answers those, so a caller that feeds it directly has to listen to its events.
struct IMFStreamSink : IMFMediaEventGenerator {
  virtual HRESULT STDMETHODCALLTYPE GetMediaSink(IMFMediaSink** sink) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample* sample) = 0;
  // The marker queues behind the samples already delivered, and the sink reports it with an event
  // once those are dealt with. That tells a caller when earlier data has been consumed.
  virtual HRESULT STDMETHODCALLTYPE PlaceMarker(DWORD type, const PROPVARIANT* value,
                                                const PROPVARIANT* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
};

struct IMFMediaSink : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) = 0;
  // A sink with a fixed set of streams refuses this with MF_E_STREAMSINKS_FIXED; its existing
  // streams are reached by index or id.
  virtual HRESULT STDMETHODCALLTYPE AddStreamSink(DWORD id, IMFMediaType* type,
                                                  IMFStreamSink** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveStreamSink(DWORD id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamSinkCount(DWORD* count) = 0;
  // The index runs from 0 to the count less 1, while an id is a number chosen for the stream, so
  // the two are not interchangeable.
  virtual HRESULT STDMETHODCALLTYPE GetStreamSinkByIndex(DWORD index, IMFStreamSink** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamSinkById(DWORD id, IMFStreamSink** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPresentationClock(IMFPresentationClock* clock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPresentationClock(IMFPresentationClock** clock) = 0;
  // Releasing the last pointer is not enough, since a sink and its streams may hold references to
  // each other. Whoever created the sink calls this, after which other methods answer
  // MF_E_SHUTDOWN.
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};

// A sink that has work left after its last sample, such as writing sizes into a file header that
// are known only then.
struct IMFFinalizableMediaSink : IMFMediaSink {
  // Comes after the last sample and before Shutdown; shutting down while it is still running can
  // leave the file incomplete.
  virtual HRESULT STDMETHODCALLTYPE BeginFinalize(IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFinalize(IMFAsyncResult* result) = 0;
};

// The Sink Writer (mfreadwrite.dll): samples in, a file out through a media sink.
struct MF_SINK_WRITER_STATISTICS;
// Calls go in a fixed order: AddStream, SetInputMediaType for that stream, BeginWriting,
// WriteSample as often as needed, then Finalize.
struct IMFSinkWriter : IUnknown {
  // Takes the format stored in the file and returns the zero-based index by which later calls name
  // the stream.
  virtual HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* type, DWORD* index) = 0;
  // Describes the samples the application will supply. Where this differs from the stream's stored
  // format, the writer looks for an encoder, and the call fails if none fits.
  virtual HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD index, IMFMediaType* type,
                                                      IMFAttributes* parameters) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginWriting() = 0;
  // The sample's time and duration are in units of 100 ns: 480 frames at 48000 Hz last 10 ms,
  // which is 100000.
  virtual HRESULT STDMETHODCALLTYPE WriteSample(DWORD index, IMFSample* sample) = 0;
  // Marks a gap in a stream at the given time, so the writer does not go on waiting for data
  // there.
  virtual HRESULT STDMETHODCALLTYPE SendStreamTick(DWORD index, LONGLONG timestamp) = 0;
  virtual HRESULT STDMETHODCALLTYPE PlaceMarker(DWORD index, void* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyEndOfSegment(DWORD index) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush(DWORD index) = 0;
  // Waits for queued samples to be processed and completes the file. Releasing the writer without
  // it can leave a file that does not play.
  virtual HRESULT STDMETHODCALLTYPE Finalize() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD index, REFGUID service, REFIID riid,
                                                        void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatistics(DWORD index,
                                                  MF_SINK_WRITER_STATISTICS* statistics) = 0;
};

// The container a Sink Writer made from a name writes, and its value for a WAVE file.
inline constexpr GUID MF_TRANSCODE_CONTAINERTYPE = {
    0x150FF23F, 0x4ABC, 0x478B, {0xAC, 0x4F, 0xE1, 0x91, 0x6F, 0xBA, 0x1C, 0xCA}};
// Stored as a GUID under the key above in the attributes for MFCreateSinkWriterFromURL. Without
// that key the writer chooses the container by the file name's extension.
inline constexpr GUID MFTranscodeContainerType_WAVE = {
    0x64C3453C, 0x0F26, 0x4741, {0xBE, 0x63, 0x87, 0xBD, 0xF8, 0xBB, 0x93, 0x5B}};

// The Media Session (mf.dll) and what it plays: a topology of nodes from a media source's
// streams through transforms to stream sinks, and the events it reports.
struct IPropertyStore;
struct IMFClock;
using TOPOID = UINT64;
using MediaEventType = DWORD;
using MF_TOPOLOGY_TYPE = DWORD;
using MF_OBJECT_TYPE = DWORD;
constexpr MF_TOPOLOGY_TYPE MF_TOPOLOGY_OUTPUT_NODE = 0;
constexpr MF_TOPOLOGY_TYPE MF_TOPOLOGY_SOURCESTREAM_NODE = 1;
constexpr MF_TOPOLOGY_TYPE MF_TOPOLOGY_TRANSFORM_NODE = 2;
// Asks the source resolver for a media source rather than a plain byte stream.
constexpr DWORD MF_RESOLUTION_MEDIASOURCE = 0x1;
constexpr DWORD MF_EVENT_FLAG_NO_WAIT = 0x1;
// May come in place of an event being waited for, so a wait loop has to watch for it as well or it
// can hang.
constexpr MediaEventType MEError = 1;
constexpr MediaEventType MESessionTopologySet = 101;
constexpr MediaEventType MESessionStarted = 103;
// The last event of a session after Close, and the point from which Shutdown may follow.
constexpr MediaEventType MESessionClosed = 106;
constexpr MediaEventType MESessionEnded = 107;

// The resolver returns a bare IUnknown, so this id is needed to query the source interface from
// it.
inline constexpr IID IID_IMFMediaSource = {
    0x279A808D, 0xAEC7, 0x40C8, {0x9C, 0x6B, 0xA6, 0xB4, 0x92, 0xC7, 0x8A, 0x66}};
// Attribute keys of a source node: the source, its presentation and the stream it plays.
inline constexpr GUID MF_TOPONODE_SOURCE = {
    0x835C58EC, 0xE075, 0x4BC7, {0xBC, 0xBA, 0x4D, 0xE0, 0x00, 0xDF, 0x9A, 0xE6}};
// A source node needs this key together with the source and stream keys. The three GUIDs differ
// only in the last digit of their first field: C, D and E.
inline constexpr GUID MF_TOPONODE_PRESENTATION_DESCRIPTOR = {
    0x835C58ED, 0xE075, 0x4BC7, {0xBC, 0xBA, 0x4D, 0xE0, 0x00, 0xDF, 0x9A, 0xE6}};
inline constexpr GUID MF_TOPONODE_STREAM_DESCRIPTOR = {
    0x835C58EE, 0xE075, 0x4BC7, {0xBC, 0xBA, 0x4D, 0xE0, 0x00, 0xDF, 0x9A, 0xE6}};

// Carries a status of its own: GetEvent may succeed and deliver an event whose GetStatus reports a
// failed operation, so both results need checking.
struct IMFMediaEvent : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;
  // The caller clears the value with PropVariantClear, since it may own memory or a reference.
  virtual HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* value) = 0;
};

struct IMFTopologyNode : IMFAttributes {
  // What belongs here depends on the node type: a transform node takes a transform or its
  // activation object, an output node a stream sink or an activation object. A source node is
  // described by attributes instead.
  virtual HRESULT STDMETHODCALLTYPE SetObject(IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNodeType(MF_TOPOLOGY_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTopoNodeID(TOPOID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTopoNodeID(TOPOID id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputCount(DWORD* count) = 0;
  // Connects both ends in one call. For a plain chain of source, transform and output, each link
  // is output 0 to input 0.
  virtual HRESULT STDMETHODCALLTYPE ConnectOutput(DWORD output, IMFTopologyNode* downstream,
                                                  DWORD downstreamInput) = 0;
  virtual HRESULT STDMETHODCALLTYPE DisconnectOutput(DWORD output) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInput(DWORD input, IMFTopologyNode** upstream,
                                             DWORD* upstreamOutput) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutput(DWORD output, IMFTopologyNode** downstream,
                                              DWORD* downstreamInput) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputPrefType(DWORD output, IMFMediaType* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputPrefType(DWORD output, IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInputPrefType(DWORD input, IMFMediaType* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputPrefType(DWORD input, IMFMediaType** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE CloneFrom(IMFTopologyNode* node) = 0;
};

// Holds the nodes as a graph. A node has to be added here as well as connected, because linking
// two nodes does not add them.
struct IMFTopology : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetTopologyID(TOPOID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddNode(IMFTopologyNode* node) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveNode(IMFTopologyNode* node) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNodeCount(WORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNode(WORD index, IMFTopologyNode** node) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
  virtual HRESULT STDMETHODCALLTYPE CloneFrom(IMFTopology* topology) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNodeByID(TOPOID id, IMFTopologyNode** node) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSourceNodeCollection(IMFCollection** nodes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputNodeCollection(IMFCollection** nodes) = 0;
};

// Its control methods return before the work is done. Success means the request was accepted, and
// the outcome comes as an event.
struct IMFMediaSession : IMFMediaEventGenerator {
  // The topology may be partial: the session resolves it by inserting decoders or converters where
  // neighbouring types do not match. Completion or failure arrives with MESessionTopologySet.
  virtual HRESULT STDMETHODCALLTYPE SetTopology(DWORD flags, IMFTopology* topology) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearTopologies() = 0;
  // A GUID_NULL format means units of 100 ns, and a VT_EMPTY start means the current position, or
  // the beginning at first start.
  virtual HRESULT STDMETHODCALLTYPE Start(const GUID* timeFormat, const PROPVARIANT* start) = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Asynchronous: wait for MESessionClosed, then shut down the media source and the session.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClock(IMFClock** clock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSessionCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFullTopology(DWORD flags, TOPOID id,
                                                    IMFTopology** topology) = 0;
};

struct IMFStreamDescriptor : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;
};

// Describes the streams of a source and which of them are selected; a deselected stream delivers
// no data when the source starts.
struct IMFPresentationDescriptor : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* count) = 0;
  // Also reports whether the stream is selected, so a caller can skip the others when it builds
  // source nodes.
  virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                                               IMFStreamDescriptor** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectStream(DWORD index) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeselectStream(DWORD index) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** copy) = 0;
};

struct IMFMediaSource : IMFMediaEventGenerator {
  virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) = 0;
  // Gives the caller its own copy, so selecting streams in it changes nothing in the source until
  // it is passed to Start.
  virtual HRESULT STDMETHODCALLTYPE
  CreatePresentationDescriptor(IMFPresentationDescriptor** presentation) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* presentation,
                                          const GUID* timeFormat, const PROPVARIANT* start) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  // The application that created the source calls this itself, since the session does not do it
  // when it shuts down.
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};

// The sample grabber sink (mf.dll): an output node that hands each sample's bytes to the
// application's callback, as the presentation clock plays them.
using MFTIME = LONGLONG;
inline constexpr IID IID_IMFClockStateSink = {
    0xF6696E82, 0x74F7, 0x4F3D, {0xA1, 0x78, 0x8A, 0x5E, 0x09, 0xC3, 0x65, 0x9F}};
inline constexpr IID IID_IMFSampleGrabberSinkCallback = {
    0x8C7B80BF, 0xEE42, 0x4B59, {0xB1, 0xDF, 0x55, 0x66, 0x8E, 0x1B, 0xDC, 0xA8}};
// Set on the grabber's activation object: samples are handed over at once, not at their time.
inline constexpr GUID MF_SAMPLEGRABBERSINK_IGNORE_CLOCK = {
    0x0EFDA2C0, 0x2B69, 0x4E2E, {0xAB, 0x8D, 0x46, 0xDC, 0xBF, 0xF7, 0xD2, 0x5D}};

// Told of each change of the presentation clock. System times are in units of 100 ns.
struct IMFClockStateSink : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME systemTime, LONGLONG startOffset) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME systemTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME systemTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME systemTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME systemTime, float rate) = 0;
};

// Implemented by the application and called on platform threads, so state shared with other
// threads needs its own locking. The inherited clock methods must be implemented too.
struct IMFSampleGrabberSinkCallback : IMFClockStateSink {
  virtual HRESULT STDMETHODCALLTYPE OnSetPresentationClock(IMFPresentationClock* clock) = 0;
  // The bytes belong to the sink and are valid only during the call, so copy whatever is needed
  // later.
  virtual HRESULT STDMETHODCALLTYPE OnProcessSample(REFGUID majorType, DWORD flags, LONGLONG time,
                                                    LONGLONG duration, const BYTE* bytes,
                                                    DWORD size) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnShutdown() = 0;
};

struct IMFSourceResolver : IUnknown {
  // The type output tells whether the object is a media source or a byte stream. Query it for the
  // matching interface rather than casting the pointer.
  virtual HRESULT STDMETHODCALLTYPE CreateObjectFromURL(LPCWSTR url, DWORD flags,
                                                        IPropertyStore* properties,
                                                        MF_OBJECT_TYPE* type,
                                                        IUnknown** object) = 0;
  // The URL may be null; when given, its extension helps the resolver to find a handler for the
  // bytes.
  virtual HRESULT STDMETHODCALLTYPE CreateObjectFromByteStream(IMFByteStream* stream, LPCWSTR url,
                                                               DWORD flags,
                                                               IPropertyStore* properties,
                                                               MF_OBJECT_TYPE* type,
                                                               IUnknown** object) = 0;
  // The cancel cookie is optional. It has to be kept if CancelObjectCreation may be needed before
  // the End call.
  virtual HRESULT STDMETHODCALLTYPE BeginCreateObjectFromURL(LPCWSTR url, DWORD flags,
                                                             IPropertyStore* properties,
                                                             IUnknown** cancelCookie,
                                                             IMFAsyncCallback* callback,
                                                             IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndCreateObjectFromURL(IMFAsyncResult* result,
                                                           MF_OBJECT_TYPE* type,
                                                           IUnknown** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginCreateObjectFromByteStream(
      IMFByteStream* stream, LPCWSTR url, DWORD flags, IPropertyStore* properties,
      IUnknown** cancelCookie, IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndCreateObjectFromByteStream(IMFAsyncResult* result,
                                                                  MF_OBJECT_TYPE* type,
                                                                  IUnknown** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelObjectCreation(IUnknown* cancelCookie) = 0;
};

extern "C" {
PLATFORM_IMPORT HRESULT WINAPI MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes* attributes,
                                                           IMFSourceReader** reader);
PLATFORM_IMPORT HRESULT WINAPI MFCreateFile(MF_FILE_ACCESSMODE access, MF_FILE_OPENMODE open,
                                            MF_FILE_FLAGS flags, LPCWSTR url,
                                            IMFByteStream** stream);
// With a null stream the writer creates the file named by the URL. With a stream it writes there,
// and the URL or a container type attribute tells the format.
PLATFORM_IMPORT HRESULT WINAPI MFCreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* stream,
                                                         IMFAttributes* attributes,
                                                         IMFSinkWriter** writer);
PLATFORM_IMPORT HRESULT WINAPI MFCreateSourceResolver(IMFSourceResolver** resolver);
PLATFORM_IMPORT HRESULT WINAPI MFCreateMediaSession(IMFAttributes* configuration,
                                                    IMFMediaSession** session);
PLATFORM_IMPORT HRESULT WINAPI MFCreateTopology(IMFTopology** topology);
PLATFORM_IMPORT HRESULT WINAPI MFCreateTopologyNode(MF_TOPOLOGY_TYPE type, IMFTopologyNode** node);
// Returns an activation object and not the renderer: it goes into an output node, and the session
// creates the sink from it when needed.
PLATFORM_IMPORT HRESULT WINAPI MFCreateAudioRendererActivate(IMFActivate** activate);
// The media type is what the grabber accepts, so it decides the format of the bytes that
// OnProcessSample receives.
PLATFORM_IMPORT HRESULT WINAPI MFCreateSampleGrabberSinkActivate(
    IMFMediaType* type, IMFSampleGrabberSinkCallback* callback, IMFActivate** activate);
// The writer does not shut down a sink it was given, so the caller does that after Finalize.
PLATFORM_IMPORT HRESULT WINAPI MFCreateSinkWriterFromMediaSink(IMFMediaSink* sink,
                                                               IMFAttributes* attributes,
                                                               IMFSinkWriter** writer);
}

// mfsrcsnk.dll's WAVE sink, which no import library names: looked up by this name.
using MFCreateWAVEMediaSinkFunction = HRESULT(WINAPI*)(IMFByteStream* stream, IMFMediaType* type,
                                                       IMFMediaSink** sink);
