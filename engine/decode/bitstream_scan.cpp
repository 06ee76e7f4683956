#include "engine/decode/bitstream_scan.h"

#include "engine/decode/bit_reader.h"

namespace {

bool IsStartCodeAt(const uint8_t* data, size_t length, size_t p) {
    return p + 3 <= length && data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1;
}

bool IsH263PscAt(const uint8_t* data, size_t p) {
    return data[p] == 0 && data[p + 1] == 0 && (data[p + 2] & 0xFC) == 0x80;
}

// One NAL unit of an Annex B stream: `begin` is the first byte of its start code (the
// leading zero of a 4-byte start code), `header` its first header byte, `end` the first byte
// of the next start code or the buffer's end.
struct NalUnit {
    size_t begin = 0;
    size_t header = 0;
    size_t end = 0;
};

// Walks the NAL units whose start code lies at or after `from`; a step needs at least one
// header byte after the start code.
class NalWalker {
public:
    NalWalker(const uint8_t* data, size_t length, size_t from)
        : data_(data), length_(length), floor_(from), next_(FindCode(from)) {}

    bool Next(NalUnit* nal) {
        if (next_ == kNoPosition)
            return false;
        const size_t code = next_;
        nal->header = code + 3;
        nal->begin = (code > floor_ && data_[code - 1] == 0) ? code - 1 : code;
        next_ = FindCode(code + 3);
        if (next_ == kNoPosition) {
            nal->end = length_;
        } else {
            nal->end = (next_ > code + 3 && data_[next_ - 1] == 0) ? next_ - 1 : next_;
        }
        return true;
    }

private:
    // Next 00 00 01 at or after p that has a header byte behind it.
    size_t FindCode(size_t p) const {
        while (p + 3 < length_) {
            // Skip quickly: a start code needs data[p + 2] == 1 and two zeros in front of it.
            const uint8_t b = data_[p + 2];
            if (b > 1) {
                p += 3;
            } else if (b == 1 && data_[p] == 0 && data_[p + 1] == 0) {
                return p;
            } else {
                ++p;
            }
        }
        return kNoPosition;
    }

    const uint8_t* data_;
    size_t length_;
    size_t floor_;
    size_t next_;
};

enum class NalRole { kPictureStart, kSliceContinuation, kPrefix, kOther };

// Where an H.264 picture starts, as the decoder finds it: at the first slice after the
// payload's start or after SEI, parameter sets or a delimiter, and at a slice whose first_mb_in_slice
// is not beyond the previous slice's (a picture's slices come in increasing order), or whose IDR
// kind, reference kind or picture parameter set differs from the previous slice's. A picture whose
// first slices were lost therefore still counts once, and the next one on its own.
class H264PictureTracker {
public:
    NalRole Classify(const uint8_t* data, const NalUnit& nal) {
        const size_t size = nal.end - nal.header;
        const int type = data[nal.header] & 0x1F;
        switch (type) {
        case 1:
        case 2:
        case 5: {
            if (size < 2)
                return NalRole::kOther;
            BitReader reader(data + nal.header + 1, size - 1);
            const uint32_t firstMb = reader.ReadUE();
            reader.ReadUE(); // slice_type
            const uint32_t pps = reader.ReadUE();
            if (reader.Failed())
                return NalRole::kOther;
            const bool idr = type == 5, reference = (data[nal.header] & 0x60) != 0;
            const bool start = !inPicture_ || firstMb <= lastFirstMb_ || idr != lastIdr_ ||
                               reference != lastReference_ || pps != lastPps_;
            inPicture_ = true;
            lastFirstMb_ = firstMb;
            lastIdr_ = idr;
            lastReference_ = reference;
            lastPps_ = pps;
            return start ? NalRole::kPictureStart : NalRole::kSliceContinuation;
        }
        case 3:
        case 4:
            return NalRole::kSliceContinuation;
        case 6:  // SEI
        case 7:  // SPS
        case 8:  // PPS
        case 9:  // access-unit delimiter
        case 13: // SPS extension
        case 14: // prefix NAL unit
        case 15: // subset SPS
            inPicture_ = false;
            return NalRole::kPrefix;
        default:
            return NalRole::kOther;
        }
    }

private:
    bool inPicture_ = false;
    uint32_t lastFirstMb_ = 0;
    bool lastIdr_ = false;
    bool lastReference_ = false;
    uint32_t lastPps_ = 0;
};

NalRole ClassifyH265(const uint8_t* data, const NalUnit& nal) {
    const size_t size = nal.end - nal.header;
    if (size < 2)
        return NalRole::kOther;
    const int type = (data[nal.header] >> 1) & 0x3F;
    if (type <= 21) {
        if (size < 3)
            return NalRole::kOther;
        return (data[nal.header + 2] & 0x80) ? NalRole::kPictureStart : NalRole::kSliceContinuation;
    }
    switch (type) {
    case 32: // VPS
    case 33: // SPS
    case 34: // PPS
    case 35: // access-unit delimiter
    case 39: // prefix SEI
        return NalRole::kPrefix;
    default:
        return NalRole::kOther;
    }
}

// Classifies the NAL units of one walk in order (H.264 needs the slices before).
class PictureClassifier {
public:
    explicit PictureClassifier(int type) : type_(type) {}
    NalRole operator()(const uint8_t* data, const NalUnit& nal) {
        return type_ == FRAMETYPE_H265 ? ClassifyH265(data, nal) : h264_.Classify(data, nal);
    }

private:
    int type_;
    H264PictureTracker h264_;
};

// The scans below are visitors of NAL units in order, (data, nal) -> whether to go on, so that a
// payload held whole and one read in pieces are scanned alike.
template <class Visit>
void WalkNalUnits(const uint8_t* data, size_t length, Visit& visit) {
    if (data == nullptr)
        return;
    NalWalker walker(data, length, 0);
    NalUnit nal;
    while (walker.Next(&nal)) {
        if (!visit(data, nal))
            return;
    }
}

class PictureCounter {
public:
    explicit PictureCounter(int type) : classify_(type) {}
    bool operator()(const uint8_t* data, const NalUnit& nal) {
        if (classify_(data, nal) == NalRole::kPictureStart)
            ++count;
        return true;
    }
    int count = 0;

private:
    PictureClassifier classify_;
};

struct BSliceFinder {
    bool found = false;
    bool operator()(const uint8_t* data, const NalUnit& nal) {
        const int type = data[nal.header] & 0x1F;
        if ((type != 1 && type != 5) || nal.end - nal.header < 2)
            return true;
        BitReader reader(data + nal.header + 1, nal.end - nal.header - 1);
        reader.ReadUE(); // first_mb_in_slice
        const uint32_t sliceType = reader.ReadUE();
        found = !reader.Failed() && sliceType % 5 == 1;
        return !found;
    }
};

struct LeadingPictureCounter {
    bool first = true;
    bool afterCra = false;
    int count = 0;
    bool operator()(const uint8_t* data, const NalUnit& nal) {
        if (nal.end - nal.header < 3)
            return true;
        const int type = (data[nal.header] >> 1) & 0x3F;
        if (type > 21 || (data[nal.header + 2] & 0x80) == 0)
            return true; // not the first slice of a picture
        if (first) {
            first = false;
            afterCra = type == 21;
            return type >= 16 && type <= 21; // else the payload does not start at a random access picture
        }
        if (type == 8 || type == 9)
            ++count;
        return true;
    }
};

// Whether the start code of a NAL unit is one a fresh decoder may start from.
struct SyncPointFinder {
    explicit SyncPointFinder(int type) : type(type) {}
    int type;
    bool found = false;
    bool operator()(const uint8_t* data, const NalUnit& nal) {
        const uint8_t t = data[nal.header];
        found = type == FRAMETYPE_H265 ? (t & 0x7E) == 0x40
                                       : (t & 0x1F) == 5 || t == 0x27 || t == 0x41 || t == 0x67 || t == 0x68;
        return !found;
    }
};

int CountAnnexBPictures(const uint8_t* data, size_t length, int type) {
    PictureCounter counter(type);
    WalkNalUnits(data, length, counter);
    return counter.count;
}

} // namespace

size_t FindStartCodeFrom(const uint8_t* data, size_t length, size_t from) {
    if (data == nullptr)
        return kNoPosition;
    for (size_t p = from; p + 4 < length; ++p) {
        if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1)
            return p;
    }
    return kNoPosition;
}

size_t FindH263PictureStart(const uint8_t* data, size_t end, size_t from) {
    if (data == nullptr)
        return kNoPosition;
    for (size_t p = from; p + 4 < end; ++p) {
        if (IsH263PscAt(data, p))
            return p;
    }
    return kNoPosition;
}

bool HasParameterSet(const uint8_t* data, size_t length, int type) {
    if (data == nullptr || (type != FRAMETYPE_H264 && type != FRAMETYPE_H265))
        return false;
    for (size_t p = 0; p + 4 < length; ++p) {
        if (!IsStartCodeAt(data, length, p))
            continue;
        const uint8_t t = data[p + 3];
        if (type == FRAMETYPE_H264 ? (t & 0x1F) == 7 : (t & 0x7E) == 0x40)
            return true;
    }
    return false;
}

size_t FindPictureBoundary(const uint8_t* data, size_t length, size_t from, int type) {
    if (data == nullptr || from >= length)
        return kNoPosition;
    NalWalker walker(data, length, from);
    NalUnit nal;
    bool seenPicture = false;
    size_t prefixRun = kNoPosition; // first NAL unit of the prefix run in front of a picture
    PictureClassifier classify(type);
    while (walker.Next(&nal)) {
        switch (classify(data, nal)) {
        case NalRole::kPrefix:
            if (prefixRun == kNoPosition)
                prefixRun = nal.begin;
            break;
        case NalRole::kPictureStart:
            if (seenPicture) {
                const size_t cut = prefixRun != kNoPosition ? prefixRun : nal.begin;
                return cut > from ? cut : kNoPosition;
            }
            seenPicture = true;
            prefixRun = kNoPosition;
            break;
        case NalRole::kSliceContinuation:
            seenPicture = true; // a remainder that begins inside a picture
            prefixRun = kNoPosition;
            break;
        case NalRole::kOther:
            prefixRun = kNoPosition;
            break;
        }
    }
    return kNoPosition;
}

bool H264HasBSlices(const uint8_t* data, size_t length) {
    BSliceFinder finder;
    WalkNalUnits(data, length, finder);
    return finder.found;
}

int CountH265LeadingPictures(const uint8_t* data, size_t length, bool* afterCra) {
    LeadingPictureCounter counter;
    WalkNalUnits(data, length, counter);
    if (afterCra != nullptr)
        *afterCra = !counter.first && counter.afterCra;
    return counter.count;
}

int CountH264Pictures(const uint8_t* data, size_t length) {
    return CountAnnexBPictures(data, length, FRAMETYPE_H264);
}

int CountH265Pictures(const uint8_t* data, size_t length) {
    return CountAnnexBPictures(data, length, FRAMETYPE_H265);
}

int CountH263Pictures(const uint8_t* data, size_t length) {
    if (data == nullptr)
        return 0;
    int count = 0;
    for (size_t i = 0; i + 4 < length; ++i) {
        if (IsH263PscAt(data, i)) {
            ++count;
            i += 3;
        }
    }
    return count;
}

int CountPictures(const uint8_t* data, size_t length, int type) {
    switch (type) {
    case FRAMETYPE_H263:
        return CountH263Pictures(data, length);
    case FRAMETYPE_H264:
        return CountH264Pictures(data, length);
    case FRAMETYPE_H265:
        return CountH265Pictures(data, length);
    case FRAMETYPE_MPEG4:
        return CountMpeg4Vops(data, length);
    default:
        return 0;
    }
}

size_t FindH26xSyncPoint(const uint8_t* data, size_t length, int type) {
    if (data == nullptr || length <= 4)
        return kNoPosition;
    for (size_t p = 0; p + 4 < length; ++p) {
        if (!IsStartCodeAt(data, length, p))
            continue;
        const uint8_t t = data[p + 3];
        if (type == FRAMETYPE_H265) {
            if ((t & 0x7E) == 0x40)
                return p;
        } else if ((t & 0x1F) == 5 || t == 0x27 || t == 0x41 || t == 0x67 || t == 0x68) {
            return p;
        }
    }
    return kNoPosition;
}

bool H263HasStackedFields(const uint8_t* data, size_t length) {
    if (data == nullptr || length < 5 || !IsH263PscAt(data, 0))
        return false;
    BitReader r(data, length);
    r.SkipBits(22 + 8); // PSC, TR
    if (r.ReadBits(2) != 2)
        return false; // PTYPE bits 1-2: marker 1, then 0
    r.SkipBits(3);    // split screen, document camera, freeze picture release
    const uint32_t sourceFormat = r.ReadBits(3);
    if (sourceFormat != 7) {
        r.ReadBits(1); // picture coding type
        r.SkipBits(3); // UMV, SAC, AP
        const bool pbFrame = r.ReadBits(1) != 0;
        r.SkipBits(5); // PQUANT
        if (r.ReadBits(1))
            r.SkipBits(2); // CPM, PSBI
        if (pbFrame)
            r.SkipBits(3 + 2); // TRB, DBQUANT
    } else {
        const uint32_t ufep = r.ReadBits(3);
        bool customFormat = false, customClock = false, umv = false, sliceStructured = false;
        bool referencePictureSelection = false;
        if (ufep == 1) {
            const uint32_t opptype = r.ReadBits(18);
            customFormat = ((opptype >> 15) & 7) == 6;
            customClock = (opptype >> 14) & 1;
            umv = (opptype >> 13) & 1;
            sliceStructured = (opptype >> 8) & 1;
            referencePictureSelection = (opptype >> 7) & 1;
        } else if (ufep != 0) {
            return false;
        }
        const uint32_t mpptype = r.ReadBits(9);
        const uint32_t pictureType = mpptype >> 6;
        const bool resampling = (mpptype >> 5) & 1;
        if (referencePictureSelection || resampling)
            return false;
        if (r.ReadBits(1))
            r.SkipBits(2); // CPM, PSBI
        if (customFormat) {
            const uint32_t aspect = r.ReadBits(4);
            r.SkipBits(9 + 1 + 9); // PWI, marker, PHI
            if (aspect == 15)
                r.SkipBits(16); // EPAR
        }
        if (customClock)
            r.SkipBits(8 + 2); // CPCFC, ETR
        if (umv) {
            if (r.ReadBits(1) == 0)
                r.SkipBits(1); // UUI: "1" or "01"
        }
        if (sliceStructured)
            r.SkipBits(2);                          // SSS
        if (pictureType >= 3 && pictureType <= 5) { // B, EI, EP pictures
            r.SkipBits(4);                          // ELNUM
            if (ufep == 1)
                r.SkipBits(4); // RLNUM
        }
        r.SkipBits(5); // PQUANT
        if (pictureType == 2)
            r.SkipBits(3 + 2); // improved PB frame: TRB, DBQUANT
    }
    int fieldIndications = 0;
    int supplements = 0;
    while (!r.Failed() && r.ReadBits(1) == 1) { // PEI
        const uint32_t psupp = r.ReadBits(8);
        if (r.Failed())
            return false;
        if ((psupp >> 4) == 0xE)
            ++fieldIndications;
        if (++supplements > 4096)
            return false;
    }
    return !r.Failed() && fieldIndications == 2;
}

size_t FindMpeg4ConfigStart(const uint8_t* data, size_t length) {
    size_t s = 0;
    while (s < length) {
        const size_t code = FindStartCodeFrom(data, length, s);
        if (code == kNoPosition)
            return kNoPosition;
        const uint8_t t = data[code + 3];
        if (t == 0x20 || t == 0x21 || t == 0xB0)
            return code;
        s = code + 3;
    }
    return kNoPosition;
}

int Mpeg4TimeIncrementBits(const uint8_t* data, size_t length) {
    if (data == nullptr)
        return 0;
    BitReader r(data, length);
    r.SkipBits(1 + 8); // random_accessible_vol, video_object_type_indication
    uint32_t verid = 1;
    if (r.ReadBits(1)) { // is_object_layer_identifier
        verid = r.ReadBits(4);
        r.SkipBits(3); // video_object_layer_priority
    }
    if (r.ReadBits(4) == 15) // aspect_ratio_info: extended PAR
        r.SkipBits(8 + 8);
    if (r.ReadBits(1)) {   // vol_control_parameters
        r.SkipBits(2 + 1); // chroma_format, low_delay
        if (r.ReadBits(1)) // vbv_parameters: bit rate, buffer size and occupancy with their markers
            r.SkipBits(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
    }
    const uint32_t shape = r.ReadBits(2);
    if (shape == 3 && verid != 1)
        r.SkipBits(4); // video_object_layer_shape_extension
    if (r.ReadBits(1) != 1)
        return 0; // marker
    const uint32_t resolution = r.ReadBits(16);
    if (r.ReadBits(1) != 1 || r.Failed() || resolution == 0)
        return 0;
    int bits = 1;
    while (bits < 16 && (resolution - 1) >> bits != 0)
        ++bits;
    return bits;
}

int Mpeg4VopCoded(const uint8_t* data, size_t length, int timeIncrementBits) {
    if (data == nullptr || timeIncrementBits < 1 || timeIncrementBits > 16)
        return -1;
    BitReader r(data, length);
    r.SkipBits(2); // vop_coding_type
    // modulo_time_base: one 1 bit per whole second passed, then a 0.
    for (int seconds = 0; r.ReadBits(1) == 1; ++seconds) {
        if (r.Failed() || seconds > 3600)
            return -1;
    }
    if (r.ReadBits(1) != 1)
        return -1; // marker
    r.SkipBits(size_t(timeIncrementBits));
    if (r.ReadBits(1) != 1)
        return -1; // marker
    const uint32_t coded = r.ReadBits(1);
    return r.Failed() ? -1 : static_cast<int>(coded);
}

int CountMpeg4Vops(const uint8_t* data, size_t length) {
    const size_t config = FindMpeg4ConfigStart(data, length);
    if (config == kNoPosition)
        return 0;
    int count = 0;
    int timeIncrementBits = 0; // from the video object layer header the VOPs follow (0: none seen)
    for (size_t code = config; code != kNoPosition; code = FindStartCodeFrom(data, length, code + 4)) {
        const uint8_t type = data[code + 3];
        if (type >= 0x20 && type <= 0x2F) {
            timeIncrementBits = Mpeg4TimeIncrementBits(data + code + 4, length - (code + 4));
        } else if (type == 0xB6) {
            // A "not coded" VOP (vop_coded 0) holds no picture: the decoder gives none for it and
            // it takes no time slot (an encoder that packs B-VOPs writes one where it moved a
            // picture out). A VOP whose header cannot be read is counted.
            if (Mpeg4VopCoded(data + code + 4, length - (code + 4), timeIncrementBits) != 0)
                ++count;
        }
    }
    return count;
}

size_t FindMpeg4PacketEnd(const uint8_t* data, size_t length, size_t from) {
    if (data == nullptr || from >= length)
        return length;
    size_t p = from;
    for (;;) {
        const size_t code = FindStartCodeFrom(data, length, p);
        if (code == kNoPosition)
            return length;
        if (data[code + 3] == 0xB6) {
            // The VOP runs to the next start code of any kind.
            for (size_t q = code + 4; q + 3 < length; ++q) {
                if (data[q] == 0 && data[q + 1] == 0 && data[q + 2] == 1)
                    return q;
            }
            return length;
        }
        p = code + 3;
    }
}

size_t FindSecondVop(const uint8_t* data, size_t length, size_t from) {
    int seen = 0;
    for (size_t p = from; p + 4 <= length; ++p) {
        if (IsStartCodeAt(data, length, p) && data[p + 3] == 0xB6 && ++seen == 2)
            return p;
    }
    return kNoPosition;
}

bool FindJpegPicture(const uint8_t* data, size_t length, size_t from, size_t* start, size_t* end) {
    if (data == nullptr)
        return false;
    size_t soi = from;
    for (;;) {
        while (soi + 1 < length && !(data[soi] == 0xFF && data[soi + 1] == 0xD8))
            ++soi;
        if (soi + 1 >= length)
            return false;
        size_t pos = soi + 2;
        bool restart = false;
        for (;;) {
            // Expect a marker; bytes that are not one are skipped (as JPEG readers do).
            while (pos < length && data[pos] != 0xFF)
                ++pos;
            while (pos < length && data[pos] == 0xFF)
                ++pos; // fill bytes
            if (pos >= length)
                return false; // cut short: no whole picture
            const uint8_t marker = data[pos++];
            if (marker == 0xD9) {
                *start = soi;
                *end = pos;
                return true;
            }
            if (marker == 0xD8) { // a new picture before this one ended: drop the broken one
                soi = pos - 2;
                restart = true;
                break;
            }
            if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
                continue;
            if (pos + 2 > length)
                return false;
            const size_t segment = (size_t(data[pos]) << 8) | data[pos + 1];
            if (segment < 2) { // corrupt length: look for the next picture
                soi = pos;
                restart = true;
                break;
            }
            pos += segment;
            if (pos > length)
                return false;
            if (marker == 0xDA) {
                // Entropy-coded data up to the next marker other than FF 00 and RSTn.
                while (pos + 1 < length) {
                    if (data[pos] == 0xFF) {
                        const uint8_t next = data[pos + 1];
                        if (next != 0x00 && next != 0xFF && !(next >= 0xD0 && next <= 0xD7))
                            break;
                    }
                    ++pos;
                }
                if (pos + 1 >= length)
                    return false;
            }
        }
        if (!restart)
            return false;
    }
}

int CountJpegSoi(const uint8_t* data, size_t length) {
    int count = 0;
    size_t from = 0, start = 0, end = 0;
    while (FindJpegPicture(data, length, from, &start, &end)) {
        ++count;
        from = end;
    }
    return count;
}

size_t TrimmedPayloadLength(const uint8_t* data, size_t length, int type) {
    if (data == nullptr)
        return length;
    if (length >= 5 && data[length - 5] == 0 && data[length - 4] == 0 && data[length - 3] == 1 &&
        data[length - 2] == 0x09 && data[length - 1] == 0x10) {
        return length - 5;
    }
    if (type != FRAMETYPE_MPEG4 || length == 4 || length < 8)
        return length;
    int vops = 0;
    for (size_t i = 2; i + 3 < length; ++i) {
        if (data[i - 2] == 0 && data[i - 1] == 0 && data[i] == 1 && data[i + 1] == 0xB6) {
            if (++vops == 2)
                return length;
        }
    }
    if (vops != 1 || !IsStartCodeAt(data, length, 0))
        return length;
    int wanted;
    if (data[3] == 0xB0) {
        wanted = 2;
    } else if (data[3] == 0xB6) {
        wanted = 1;
    } else {
        return length;
    }
    int found = 0;
    for (size_t p = 0; p + 6 <= length && p + 4 < length; ++p) {
        if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1 && data[p + 3] == 0x20 && data[p + 4] == 0 &&
            data[p + 5] == 0x84 && ++found == wanted) {
            return p + 2;
        }
    }
    return length;
}

// --- frame forms -------------------------------------------------------------------------------

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/database/encoded_video_frame.h"
#include "engine/util/logger.h"

namespace {

// Re-points the frame's payload window, keeping its times, key flag and read position.
void SetPayloadWindow(EncodedVideoFrame* frame, uint32_t skip, uint32_t length) {
    const uint32_t read = frame->GetReadOffset();
    const bool key = frame->IsKeyFrame();
    const bool display = frame->HasDisplayTimes();
    const CTimestamp displayStart = frame->GetDisplayStart(), displayEnd = frame->GetDisplayEnd();
    frame->SetExternal(frame->GetPayload() + skip, static_cast<int>(length), frame->GetType(),
                       frame->GetStart(), frame->GetEnd());
    if (frame->GetType() != FRAMETYPE_JPEG)
        frame->SetKeyFlag(key);
    if (display)
        frame->SetDisplayTimes(displayStart, displayEnd);
    if (read > skip)
        frame->Consume(static_cast<int>(read - skip));
}

constexpr size_t kScanPiece = 4u * 1024 * 1024;

// Walks the NAL units of bytes [from, end) of a streamed frame's payload, read from its source
// in pieces; every unit handed to `visit` lies whole in the piece (a unit longer than a piece
// grows it), so the visit sees what it would over the payload held whole. A read that gives
// less ends the walk there, as the frame's own reads end its payload.
template <class Visit>
void WalkStreamedNalUnits(PayloadSource* source, uint64_t from, uint64_t end, size_t pieceSize, Visit& visit) {
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(pieceSize, end - from)));
    uint64_t position = from; // payload offset of piece[0]
    size_t held = 0;
    while (position + held < end) {
        const size_t room = static_cast<size_t>(std::min<uint64_t>(piece.size() - held, end - position - held));
        const size_t got = std::min(source->ReadPayload(position + held, piece.data() + held, room), room);
        held += got;
        const bool last = got < room || position + held >= end;
        NalWalker walker(piece.data(), held, 0);
        NalUnit nal;
        // The last unit of a piece may go on in the next one: it is carried over, unvisited,
        // as are the last bytes of a piece without any (a start code may begin in them).
        size_t carry = held > 3 ? held - 3 : 0;
        while (walker.Next(&nal)) {
            if (!last && nal.end == held) {
                carry = nal.begin;
                break;
            }
            if (!visit(piece.data(), nal))
                return;
        }
        if (last)
            return;
        if (carry == 0) {
            piece.resize(piece.size() * 2);
        } else {
            std::memmove(piece.data(), piece.data() + carry, held - carry);
            position += carry;
            held -= carry;
        }
    }
}

// Scans a frame's payload with `visit`: from the read position (or from the payload's start),
// over the bytes held, or over the whole payload of a streamed frame.
template <class Visit>
void ScanFrame(const EncodedVideoFrame* frame, bool fromReadPosition, Visit& visit) {
    if (frame == nullptr || frame->GetPayload() == nullptr)
        return;
    if (!frame->IsStreamed()) {
        if (fromReadPosition)
            WalkNalUnits(frame->GetReadPointer(), frame->GetRemaining(), visit);
        else
            WalkNalUnits(frame->GetPayload(), frame->GetLength(), visit);
        return;
    }
    // Pieces the size of the frame's window, at most kScanPiece.
    const size_t piece = std::clamp<size_t>(frame->GetCapacity(), 16, kScanPiece);
    WalkStreamedNalUnits(frame->GetSource(), fromReadPosition ? frame->GetPosition() : 0,
                         frame->GetWholeLength(), piece, visit);
}

} // namespace

void TrimPayloadTail(EncodedVideoFrame* frame) {
    if (frame == nullptr || frame->GetPayload() == nullptr || !frame->HoldsRest())
        return;
    const size_t trimmed = TrimmedPayloadLength(frame->GetPayload(), frame->GetLength(), frame->GetType());
    if (trimmed < frame->GetLength())
        frame->DropTail(static_cast<uint32_t>(frame->GetLength() - trimmed));
}

void SkipPayloadStart(EncodedVideoFrame* frame, uint32_t skip) {
    if (frame == nullptr || frame->GetPayload() == nullptr || frame->IsStreamed() || skip == 0 ||
        skip > frame->GetLength())
        return;
    SetPayloadWindow(frame, skip, frame->GetLength() - skip);
}

int CountPictures(const EncodedVideoFrame* frame) {
    if (frame == nullptr)
        return 0;
    const int type = frame->GetType();
    if (!frame->IsStreamed() || (type != FRAMETYPE_H264 && type != FRAMETYPE_H265))
        return CountPictures(frame->GetPayload(), frame->GetLength(), type);
    if (frame->GetCountedPictures() >= 0)
        return frame->GetCountedPictures();
    PictureCounter counter(type);
    ScanFrame(frame, false, counter);
    frame->SetCountedPictures(counter.count);
    return counter.count;
}

bool H264HasBSlices(const EncodedVideoFrame* frame) {
    BSliceFinder finder;
    ScanFrame(frame, true, finder);
    return finder.found;
}

int CountH265LeadingPictures(const EncodedVideoFrame* frame, bool* afterCra) {
    LeadingPictureCounter counter;
    ScanFrame(frame, true, counter);
    if (afterCra != nullptr)
        *afterCra = !counter.first && counter.afterCra;
    return counter.count;
}

bool HasH26xSyncPoint(const EncodedVideoFrame* frame) {
    if (frame == nullptr || frame->GetWholeLength() <= 4)
        return false;
    if (!frame->IsStreamed())
        return FindH26xSyncPoint(frame->GetPayload(), frame->GetLength(), frame->GetType()) != kNoPosition;
    SyncPointFinder finder(frame->GetType());
    ScanFrame(frame, false, finder);
    return finder.found;
}

int CountMarkers(const EncodedVideoFrame* frame) {
    if (frame == nullptr || frame->GetPayload() == nullptr)
        return 0;
    const uint8_t* data = frame->GetPayload();
    const size_t length = frame->GetLength();
    if (Logger::GetLogger() != nullptr) {
        const size_t config = FindMpeg4ConfigStart(data, length);
        for (size_t p = config == kNoPosition ? length : config + 4; p + 8 < length; ++p) {
            if (data[p] == 0 && data[p + 1] == 0 && data[p + 2] == 1) {
                Logger::Log(1, L"marker no : " + std::to_wstring(data[p + 3]) + L"\n");
                p += 3;
            }
        }
    }
    return CountMpeg4Vops(data, length);
}

const uint8_t* SplitFirstPicture(EncodedVideoFrame* frame, int type, uint32_t* length, bool* isKey) {
    if (frame == nullptr || frame->GetReadPointer() == nullptr || frame->GetRemaining() == 0)
        return nullptr;
    if (type == FRAMETYPE_MPEG4)
        return SplitFirstVop(frame, length, isKey);
    const uint8_t* p = frame->GetReadPointer();
    const size_t remaining = frame->GetRemaining();
    size_t end = kNoPosition;
    if (type == FRAMETYPE_H263) {
        end = FindH263PictureStart(p, remaining, 2);
    } else if (type == FRAMETYPE_H264 || type == FRAMETYPE_H265) {
        end = FindPictureBoundary(p, remaining, 0, type);
    }
    if (end == kNoPosition)
        end = remaining;
    if (length)
        *length = static_cast<uint32_t>(end);
    if (isKey)
        *isKey = HasParameterSet(p, end, type);
    frame->Consume(static_cast<int>(end));
    return p;
}

const uint8_t* SplitFirstVop(EncodedVideoFrame* frame, uint32_t* length, bool* isKey) {
    if (frame == nullptr || frame->GetReadPointer() == nullptr || frame->GetRemaining() == 0)
        return nullptr;
    const uint8_t* p = frame->GetReadPointer();
    const size_t remaining = frame->GetRemaining();
    size_t end = FindSecondVop(p, remaining, 0);
    if (end == kNoPosition)
        end = remaining;
    if (isKey) {
        const size_t code = FindStartCodeFrom(p, end, 0);
        *isKey = code != kNoPosition && (p[code + 3] == 0x20 || p[code + 3] == 0x21 || p[code + 3] == 0xB0);
    }
    if (length)
        *length = static_cast<uint32_t>(end);
    frame->Consume(static_cast<int>(end));
    return p;
}

const uint8_t* FindSecondVop(const EncodedVideoFrame* frame) {
    if (frame == nullptr || frame->GetReadPointer() == nullptr)
        return nullptr;
    const size_t p = FindSecondVop(frame->GetReadPointer(), frame->GetRemaining(), 0);
    return p == kNoPosition ? nullptr : frame->GetReadPointer() + p;
}
