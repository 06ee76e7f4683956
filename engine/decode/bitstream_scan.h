#pragma once
// Bitstream scanning: byte-level looks into compressed payloads without a full parser.
//
// What the decoders rely on:
// * key-frame sync points (where a fresh decoder may start),
// * picture boundaries, so that every packet handed to libavcodec holds exactly one picture
//   (libavcodec's send/receive API yields at most one picture per packet),
// * picture counts, by which the provider and the export spread a frame's time span,
// * trimming of trailing bytes that upset the decoders, and
// * H.263 pictures that carry two fields stacked in one picture.
//
// Every function here is pure and bounded: it reads only bytes inside [data, data + length)
// and no bound can wrap for short inputs (lengths below the pattern sizes simply find
// nothing). Positions are byte offsets into the buffer; kNoPosition means "not found".
//
// Start codes: H.264, H.265 and MPEG-4 Part 2 use 00 00 01; a 4-byte start code
// 00 00 00 01 is found as its last three bytes, and a NAL unit or packet that begins with it
// starts at its leading zero. The type byte of a start code is the byte right after it.
// An H.263 picture start code (PSC) is 00 00 followed by a byte in 0x80..0x83.
#include <cstddef>
#include <cstdint>

#include "engine/database/frame_type.h"

inline constexpr size_t kNoPosition = static_cast<size_t>(-1);

// --- start codes --------------------------------------------------------------------------

// First 00 00 01 at position p >= from with p + 4 < length (its type byte and one more byte
// inside the buffer); kNoPosition when none.
size_t FindStartCodeFrom(const uint8_t* data, size_t length, size_t from);
// First PSC at position p >= from with p + 4 < end; kNoPosition when none.
size_t FindH263PictureStart(const uint8_t* data, size_t end, size_t from);
// Whether a start code at positions 0 .. length - 5 carries a parameter set: H.264 an SPS
// (NAL type 7), H.265 a VPS (type byte & 0x7E = 0x40). Other types: false.
bool HasParameterSet(const uint8_t* data, size_t length, int type);

// --- H.264 / H.265 pictures ----------------------------------------------------------------

// Start of the picture that follows the one at `from` (type FRAMETYPE_H264 or FRAMETYPE_H265),
// or kNoPosition when the rest is one picture. An H.265 picture starts at a VCL NAL unit with
// first_slice_segment_in_pic_flag = 1 (types 0..21). An H.264 picture starts where the decoder
// finds a new one (types 1, 2, 5): at the first slice after the start or after SEI, parameter
// sets or a delimiter, and at a slice whose first_mb_in_slice is not beyond the previous slice's
// or whose IDR kind, reference kind or picture parameter set differs from it; so a picture whose
// first slice was lost is still one picture. The cut is placed before the access-unit delimiter, parameter sets and prefix
// SEI that stand directly in front of that NAL unit, so they travel with their picture. Both
// 3- and 4-byte start codes count.
size_t FindPictureBoundary(const uint8_t* data, size_t length, size_t from, int type);
// Whether an H.264 payload holds a B slice (slice_type 1 or 6): pictures that may be shown
// before pictures decoded ahead of them.
bool H264HasBSlices(const uint8_t* data, size_t length);
// Leading pictures that a decoder can only decode with the group before: the RASL pictures
// (types 8, 9) of an H.265 payload that starts at a CRA or BLA picture (types 16..21); 0 when it
// starts otherwise. *afterCra tells whether that picture is a CRA (after a BLA they never decode).
int CountH265LeadingPictures(const uint8_t* data, size_t length, bool* afterCra);
// Number of pictures (first slices as above) in an H.264 / H.265 payload.
int CountH264Pictures(const uint8_t* data, size_t length);
int CountH265Pictures(const uint8_t* data, size_t length);
// Number of H.263 picture start codes (positions 0 .. length - 5).
int CountH263Pictures(const uint8_t* data, size_t length);
// Pictures of a payload by frame type: H.263, H.264, H.265 and MPEG-4 Part 2 (CountMpeg4Vops) as
// above; other types 0.
int CountPictures(const uint8_t* data, size_t length, int type);

// Key-frame sync: position from which a fresh H.264 / H.265 decoder may start, or
// kNoPosition. H.264: a start code whose NAL type is 5 (IDR) or whose type byte is 0x27,
// 0x41, 0x67 or 0x68; H.265: a VPS (type byte & 0x7E = 0x40). A payload of 4 bytes or less
// is never searched.
size_t FindH26xSyncPoint(const uint8_t* data, size_t length, int type);

// --- H.263 stacked fields ------------------------------------------------------------------

// True when the H.263 picture header at data[0] (PSC at bit 0) is followed by exactly two
// PSUPP bytes whose upper four bits are 1110 (interlaced field indications): the picture
// holds two fields stacked vertically. The header is walked as ITU-T H.263 defines it,
// baseline PTYPE and PLUSPTYPE alike; a header that runs past the buffer, or uses a mode
// whose header fields are not walked here (reference picture selection, reference picture
// resampling), counts as not stacked.
bool H263HasStackedFields(const uint8_t* data, size_t length);

// --- MPEG-4 Part 2 -------------------------------------------------------------------------

// First start code whose type byte is 0x20, 0x21 (video object layer) or 0xB0 (visual object
// sequence); kNoPosition when none.
size_t FindMpeg4ConfigStart(const uint8_t* data, size_t length);
// Number of pictures: the coded VOPs (start code type 0xB6) from the configuration start on; 0
// without one. A VOP whose vop_coded flag is 0 is a placeholder that holds no picture and takes
// no time slot (encoders that pack B-VOPs write one where a picture was moved from, about 6 bytes):
// it is not counted. Telling it apart needs the vop_time_increment length of the video object layer
// header in front of it; a VOP before any such header, or whose header is cut short, is counted.
int CountMpeg4Vops(const uint8_t* data, size_t length);
// The vop_time_increment length in bits (1..16) declared by a video object layer header whose
// fields begin at `data` (right after its 00 00 01 2x start code); 0 when it cannot be read.
int Mpeg4TimeIncrementBits(const uint8_t* data, size_t length);
// The vop_coded flag (1 or 0) of a VOP header whose fields begin at `data` (right after its
// 00 00 01 B6 start code), given the layer's vop_time_increment length; -1 when it cannot be read.
int Mpeg4VopCoded(const uint8_t* data, size_t length, int timeIncrementBits);
// End of the one-VOP packet that begins at `from`: the first start code after the first VOP
// start code (00 00 01 B6) at or after `from`, or length when none follows. Headers in front
// of the VOP (VOS, VOL, GOV, user data) travel with it.
size_t FindMpeg4PacketEnd(const uint8_t* data, size_t length, size_t from);
// Position of the second 00 00 01 B6 at or after `from`, or kNoPosition.
size_t FindSecondVop(const uint8_t* data, size_t length, size_t from);

// --- JPEG / MxPEG --------------------------------------------------------------------------

// Finds the next whole JPEG picture at or after `from`: an SOI (FF D8) followed by marker
// segments up to and including its EOI (FF D9). Segments are walked by their lengths, so an
// FF D8 inside an APPn segment is not taken for a picture start; entropy-coded data ends at
// the first marker that is neither a stuffed FF 00 nor a restart marker. A picture that the
// buffer cuts short, or a corrupt segment length, is skipped. Returns false when no whole
// picture remains; else [*start, *end) is the picture.
bool FindJpegPicture(const uint8_t* data, size_t length, size_t from, size_t* start, size_t* end);
// Number of whole pictures found by FindJpegPicture.
int CountJpegSoi(const uint8_t* data, size_t length);

// --- payload tails ---------------------------------------------------------------------------

// The length of the payload after trimming trailing bytes that upset the decoders: a final
// H.264 access-unit delimiter 00 00 01 09 10 is dropped (any type); an MPEG-4 payload with
// exactly one VOP that starts with a start code loses a repeated VOL header behind the VOP
// (cut at the 01 of the repeated 00 00 01 20 00 84: the second one for a payload starting with
// a VOS, the first one for a payload starting with the VOP).
size_t TrimmedPayloadLength(const uint8_t* data, size_t length, int type);

// --- the same scans over a compressed frame ----------------------------------------------------

class EncodedVideoFrame;

// Shortens the frame's payload to TrimmedPayloadLength (times, flags, read position kept).
void TrimPayloadTail(EncodedVideoFrame* frame);
// Pictures in the frame's whole payload (CountPictures above by the frame's type). The scans of a
// frame below read a streamed frame's payload in pieces from its source and leave the frame as it
// is; they give what the scan would give over the payload held whole.
int CountPictures(const EncodedVideoFrame* frame);
// H264HasBSlices and CountH265LeadingPictures from the read position on.
bool H264HasBSlices(const EncodedVideoFrame* frame);
int CountH265LeadingPictures(const EncodedVideoFrame* frame, bool* afterCra);
// Whether the whole payload holds a sync point (FindH26xSyncPoint).
bool HasH26xSyncPoint(const EncodedVideoFrame* frame);
// Pictures (coded VOPs, CountMpeg4Vops) in the frame's whole payload; every start code passed is
// logged as "marker no : <type byte>\n" at level 1.
int CountMarkers(const EncodedVideoFrame* frame);
// Narrows the frame's payload to start `skip` bytes later (MPEG-4 sync); everything else kept.
void SkipPayloadStart(EncodedVideoFrame* frame, uint32_t skip);
// The remainder up to the next picture (H.264/H.265 FindPictureBoundary; H.263 the next PSC
// from byte 2; MPEG-4 the second VOP): *length receives the piece's size and the piece is
// consumed. *isKey: H.264 the piece holds an SPS, H.265 a VPS, MPEG-4 its first type byte is
// 0x20, 0x21 or 0xB0. Returns the piece's first byte, null when nothing remains.
const uint8_t* SplitFirstPicture(EncodedVideoFrame* frame, int type, uint32_t* length, bool* isKey);
const uint8_t* SplitFirstVop(EncodedVideoFrame* frame, uint32_t* length, bool* isKey);
// The second VOP start code of the remainder, null when none.
const uint8_t* FindSecondVop(const EncodedVideoFrame* frame);
