#include "biffstream.h"

#include <QDate>
#include <QDateTime>
#include <QSysInfo>
#include <QTime>
#include <bit>
#include <charconv>
#include <cmath>
#include <new>
#include <optional>

namespace xls::detail {

void ByteBuffer::reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    auto* grown = static_cast<uint8_t*>(std::realloc(data_, capacity));
    if (!grown) throw std::bad_alloc();
    data_ = grown;
    capacity_ = capacity;
}

namespace {

enum Record : uint16_t {
    kBof = 0x0809,
    kEof = 0x000A,
    kInterfaceHdr = 0x00E1,
    kMms = 0x00C1,
    kInterfaceEnd = 0x00E2,
    kCodePage = 0x0042,
    kDsf = 0x0161,
    kWindowProtect = 0x0019,
    kProtect = 0x0012,
    kPassword = 0x0013,
    kWindow1 = 0x003D,
    kBackup = 0x0040,
    kHideObj = 0x008D,
    kDateMode = 0x0022,
    kPrecision = 0x000E,
    kBookBool = 0x00DA,
    kFont = 0x0031,
    kFormat = 0x041E,
    kXf = 0x00E0,
    kStyle = 0x0293,
    kBoundSheet = 0x0085,
    kSst = 0x00FC,
    kContinue = 0x003C,
    kExtSst = 0x00FF,
    kDefColWidth = 0x0055,
    kColInfo = 0x007D,
    kDimensions = 0x0200,
    kNumber = 0x0203,
    kRk = 0x027E,
    kLabelSst = 0x00FD,
    kBoolErr = 0x0205,
    kWindow2 = 0x023E,
    kPane = 0x0041,
    kSelection = 0x001D,
};

constexpr size_t kMaxRecordData = 8224;  // longer records go on in CONTINUE records
constexpr uint16_t kCodePageUtf16 = 1200;

// Cell formats (XF indices): 0-14 are the style formats every workbook
// carries, 15 the default cell format.
constexpr uint16_t kXfGeneral = 15;
constexpr uint16_t kXfDate = 16;
constexpr uint16_t kXfDateTime = 17;
constexpr uint16_t kXfCaption = 18;
constexpr uint16_t kXfFirstFormat = 19;  // then one per number format a column carries
constexpr uint16_t kFormatDate = 164;    // the first number-format index free for our own
constexpr uint16_t kFormatDateTime = 165;
constexpr uint16_t kFormatFirst = 166;  // the columns' own number formats
constexpr uint16_t kFontBold = 5;       // font index 4 does not exist in BIFF

constexpr uint8_t kErrorNum = 0x24;  // #NUM!
constexpr int kMaxText = 32767;
constexpr int kMaxWidth = 60;     // characters; a longer text may run over its neighbours
constexpr int kNumberWidth = 11;  // the General format shows at most about 11 characters
constexpr int kDateWidth = 10;
constexpr int kDateTimeWidth = 16;
constexpr int kBooleanWidth = 5;

uint8_t* record(ByteBuffer& b, uint16_t type, uint16_t length) {
    uint8_t* p = b.append(4 + size_t(length));
    ByteBuffer::put16(p, type);
    ByteBuffer::put16(p + 2, length);
    return p + 4;
}

void record16(ByteBuffer& b, uint16_t type, uint16_t value) {
    ByteBuffer::put16(record(b, type, 2), value);
}

void bof(ByteBuffer& b, uint16_t substream) {
    uint8_t* p = record(b, kBof, 16);
    ByteBuffer::put16(p, 0x0600);  // BIFF8
    ByteBuffer::put16(p + 2, substream);
    ByteBuffer::put16(p + 4, 0x0DBB);  // build and year of the Excel 97 format
    ByteBuffer::put16(p + 6, 0x07CC);
    ByteBuffer::put32(p + 8, 0);
    ByteBuffer::put32(p + 12, 0x0006);  // lowest version that reads the file
}

bool isWide(const QChar* s, qsizetype n) {
    for (qsizetype i = 0; i < n; ++i)
        if (s[i].unicode() > 0xFF) return true;
    return false;
}

// Characters of a BIFF string: one byte each (Latin-1) or UTF-16LE.
void putChars(uint8_t* p, const QChar* s, qsizetype n, bool wide) {
    if (!wide) {
        for (qsizetype i = 0; i < n; ++i) p[i] = uint8_t(s[i].unicode());
    } else if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        std::memcpy(p, s, size_t(n) * 2);
    } else {
        for (qsizetype i = 0; i < n; ++i) ByteBuffer::put16(p + 2 * i, s[i].unicode());
    }
}

// At most `limit` UTF-16 units of s without splitting a surrogate pair.
qsizetype cutLength(const QString& s, qsizetype limit) {
    if (s.size() <= limit) return s.size();
    return s.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
}

void font(ByteBuffer& b, bool bold) {
    static const char kName[] = "Arial";
    const uint8_t nameLength = sizeof kName - 1;
    uint8_t* p = record(b, kFont, 16 + nameLength);
    ByteBuffer::put16(p, 200);  // 10 points, in twips
    ByteBuffer::put16(p + 2,
                      bold ? 0x0001 : 0);  // older readers look at this flag, newer at the weight
    ByteBuffer::put16(p + 4, 0x7FFF);      // the window text colour
    ByteBuffer::put16(p + 6, bold ? 700 : 400);
    ByteBuffer::put16(p + 8, 0);
    std::memset(p + 10, 0, 4);  // underline, family, character set, reserved
    p[14] = nameLength;
    p[15] = 0;
    std::memcpy(p + 16, kName, nameLength);
}

void format(ByteBuffer& b, uint16_t index, const char* code) {
    const auto length = uint16_t(std::strlen(code));
    uint8_t* p = record(b, kFormat, 5 + length);
    ByteBuffer::put16(p, index);
    ByteBuffer::put16(p + 2, length);
    p[4] = 0;
    std::memcpy(p + 5, code, length);
}

// `used` marks what a cell format sets itself rather than take from the style.
void xf(ByteBuffer& b, uint16_t font, uint16_t format, bool style, uint8_t used) {
    uint8_t* p = record(b, kXf, 20);
    std::memset(p, 0, 20);
    ByteBuffer::put16(p, font);
    ByteBuffer::put16(p + 2, format);
    ByteBuffer::put16(p + 4, style ? 0xFFF5 : 0x0001);  // locked; a style has no parent
    p[6] = 0x20;                                        // aligned to the bottom
    p[9] = used;
    ByteBuffer::put16(p + 18, 0x20C0);  // default pattern colours
}

std::optional<int> dayNumber(QDate date) {
    // Excel counts a 29 February 1900 that never was: from 1 March 1900 on
    // its day numbers are the days since 30 December 1899, before that one
    // fewer. Day 1 is 1 January 1900 and there is nothing before it.
    constexpr qint64 kDec30_1899 = 2415019;  // its Julian day
    const qint64 fromDec30 = date.toJulianDay() - kDec30_1899;
    const qint64 day = fromDec30 < 61 ? fromDec30 - 1 : fromDec30;
    if (day < 1 || day > 2958465)  // 31 December 9999
        return std::nullopt;
    return int(day);
}

// The RK form holds a 30-bit integer, or one hundredth of it, or a double
// whose low 34 bits are zero; it saves four bytes a cell.
std::optional<uint32_t> rk(double v) {
    constexpr double lo = -(1 << 29), hi = (1 << 29) - 1;
    if (v >= lo && v <= hi) {
        const auto whole = int32_t(v);
        if (double(whole) == v) return (uint32_t(whole) << 2) | 2;
        const double hundredths = v * 100;
        if (hundredths >= lo && hundredths <= hi) {
            const auto h = int32_t(hundredths);
            if (double(h) == hundredths && double(h) / 100 == v) return (uint32_t(h) << 2) | 3;
        }
    }
    const auto bits = std::bit_cast<uint64_t>(v);
    if ((bits & 0x3FFFFFFFFull) == 0) return uint32_t(bits >> 32);
    return std::nullopt;
}

int numberWidth(double v) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, v);
    return std::min(int(result.ptr - text), kNumberWidth);
}

bool isNumber(int type) {
    switch (type) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return true;
        default:
            return false;
    }
}

// The texts of the table, each once, numbered in order of first use: the
// shared string table. Open addressing over a hash of the UTF-16 data; the
// hash needs no seed, as the texts come from our own data.
class StringTable {
  public:
    // The number of s, adding it when new.
    uint32_t id(const QString& s) {
        const uint32_t tag = hash(s);
        const size_t mask = slots_.size() - 1;
        for (size_t i = tag & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.idPlusOne == 0) {
                strings_.push_back(s);
                slot = {tag, uint32_t(strings_.size())};
                if (strings_.size() * 2 > slots_.size()) grow();
                return uint32_t(strings_.size() - 1);
            }
            if (slot.tag == tag) {
                const QString& known = strings_[slot.idPlusOne - 1];
                if (known.size() == s.size() &&
                    std::memcmp(known.constData(), s.constData(), size_t(s.size()) * 2) == 0)
                    return slot.idPlusOne - 1;
            }
        }
    }
    const std::vector<QString>& strings() const { return strings_; }

  private:
    struct Slot {
        uint32_t tag = 0;        // the hash, which also gives the slot: growing needs no text
        uint32_t idPlusOne = 0;  // 0: free
    };

    static uint64_t mix(uint64_t h, uint64_t word) {
        h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
        return h ^ (h >> 31);
    }
    static uint32_t hash(const QString& s) {
        const auto* p = reinterpret_cast<const unsigned char*>(s.constData());
        size_t bytes = size_t(s.size()) * 2;
        uint64_t h = 0x9E3779B97F4A7C15ull ^ bytes;
        for (; bytes >= 8; bytes -= 8, p += 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            h = mix(h, word);
        }
        uint64_t tail = 0;
        std::memcpy(&tail, p, bytes);
        h = mix(h, tail) * 0x94D049BB133111EBull;
        return uint32_t(h >> 32);
    }
    void grow() {
        std::vector<Slot> grown(slots_.size() * 2);
        const size_t mask = grown.size() - 1;
        for (const Slot& slot : slots_) {
            if (slot.idPlusOne == 0) continue;
            size_t i = slot.tag & mask;
            while (grown[i].idPlusOne != 0) i = (i + 1) & mask;
            grown[i] = slot;
        }
        slots_ = std::move(grown);
    }

    std::vector<Slot> slots_ = std::vector<Slot>(1024);
    std::vector<QString> strings_;
};

class Builder {
  public:
    explicit Builder(const Table& table)
        : table_(table),
          columns_(int(table.columns.size())),
          width_(size_t(columns_)),
          notes_(table.notes.isEmpty() ? 0 : int(table.notes.size()) + 1) {
        // One FORMAT and one XF per distinct number format, in order of first use.
        for (const Column& c : table.columns) {
            uint16_t xf = kXfGeneral;
            if (c.kind == Kind::Number && !c.format.isEmpty()) {
                const QByteArray code = c.format.toLatin1();
                const auto at = std::find(formats_.begin(), formats_.end(), code);
                xf = uint16_t(kXfFirstFormat + (at - formats_.begin()));
                if (at == formats_.end()) formats_.push_back(code);
            }
            columnXf_.push_back(xf);
        }
    }

    WorkbookStream run(const QString& fileName);

  private:
    void writeRows(qsizetype first, qsizetype end);
    void writeCell(uint16_t row, uint16_t col, const QVariant& v, Kind kind);
    uint8_t* cellRecord(uint16_t type, uint16_t length, uint16_t row, uint16_t col, uint16_t xf);
    void text(uint16_t row, uint16_t col, const QString& s, uint16_t xf, bool widens = true);
    void number(uint16_t row, uint16_t col, double v, uint16_t xf);
    void boolErr(uint16_t row, uint16_t col, uint8_t value, bool error);
    void widen(int col, int chars) {
        if (chars > width_[size_t(col)]) width_[size_t(col)] = chars;
    }
    void sheetHead(ByteBuffer& b, int rows) const;
    void sheetTail(ByteBuffer& b, bool active) const;
    std::vector<size_t> globals(ByteBuffer& b, const QStringList& sheetNames) const;
    void sst(ByteBuffer& b) const;

    const Table& table_;
    const int columns_;
    ByteBuffer cells_;
    StringTable strings_;
    quint32 textCells_ = 0;
    std::vector<int> width_;           // characters, per column of the sheet being written
    const int notes_;                  // rows above the captions: the notes and an empty row
    std::vector<QByteArray> formats_;  // the number formats, from kFormatFirst on
    std::vector<uint16_t> columnXf_;   // per column, the XF of its numbers
};

uint8_t* Builder::cellRecord(uint16_t type, uint16_t length, uint16_t row, uint16_t col,
                             uint16_t xf) {
    uint8_t* p = cells_.append(4 + size_t(length));
    ByteBuffer::put16(p, type);
    ByteBuffer::put16(p + 2, length);
    ByteBuffer::put16(p + 4, row);
    ByteBuffer::put16(p + 6, col);
    ByteBuffer::put16(p + 8, xf);
    return p + 10;
}

void Builder::text(uint16_t row, uint16_t col, const QString& s, uint16_t xf, bool widens) {
    if (s.isEmpty()) return;
    ByteBuffer::put32(cellRecord(kLabelSst, 10, row, col, xf), strings_.id(s));
    ++textCells_;
    if (widens) widen(col, int(std::min<qsizetype>(s.size(), kMaxWidth)));
}

void Builder::number(uint16_t row, uint16_t col, double v, uint16_t xf) {
    if (!std::isfinite(v)) return boolErr(row, col, kErrorNum, true);
    if (const auto packed = rk(v)) {
        ByteBuffer::put32(cellRecord(kRk, 10, row, col, xf), *packed);
    } else {
        const auto bits = std::bit_cast<uint64_t>(v);
        uint8_t* p = cellRecord(kNumber, 14, row, col, xf);
        ByteBuffer::put32(p, uint32_t(bits));
        ByteBuffer::put32(p + 4, uint32_t(bits >> 32));
    }
}

void Builder::boolErr(uint16_t row, uint16_t col, uint8_t value, bool error) {
    uint8_t* p = cellRecord(kBoolErr, 8, row, col, kXfGeneral);
    p[0] = value;
    p[1] = error ? 1 : 0;
    widen(col, kBooleanWidth);
}

void Builder::writeCell(uint16_t row, uint16_t col, const QVariant& v, Kind kind) {
    const int type = v.typeId();
    switch (kind) {
        case Kind::Number:
            if (isNumber(type)) {
                const double d = type == QMetaType::Double
                                     ? *static_cast<const double*>(v.constData())
                                     : v.toDouble();
                number(row, col, d, columnXf_[col]);
                if (columnXf_[col] != kXfGeneral)
                    // Formatted: the digits, the separators and decimals the format adds.
                    widen(col, std::min(kMaxWidth, numberWidth(std::trunc(d)) * 4 / 3 +
                                                       int(table_.columns[col].format.size()) / 2));
                else if (width_[col] < kNumberWidth)
                    widen(col, numberWidth(d));
                return;
            }
            break;
        case Kind::Date:
        case Kind::DateTime: {
            QDate date;
            QTime time(0, 0);
            if (type == QMetaType::QDate) {
                date = *static_cast<const QDate*>(v.constData());
            } else if (type == QMetaType::QDateTime) {
                const auto& dateTime = *static_cast<const QDateTime*>(v.constData());
                date = dateTime.date();
                time = dateTime.time();
            } else {
                break;
            }
            if (!date.isValid()) return;
            const bool withTime = kind == Kind::DateTime;
            if (const auto day = dayNumber(date)) {
                const double serial =
                    withTime ? *day + time.msecsSinceStartOfDay() / 86400000.0 : *day;
                number(row, col, serial, withTime ? kXfDateTime : kXfDate);
                widen(col, withTime ? kDateTimeWidth : kDateWidth);
            } else {
                text(row, col,
                     withTime ? QDateTime(date, time).toString(QStringLiteral("dd/MM/yyyy hh:mm"))
                              : date.toString(QStringLiteral("dd/MM/yyyy")),
                     kXfGeneral);
            }
            return;
        }
        case Kind::Boolean:
            if (type == QMetaType::Bool)
                return boolErr(row, col, *static_cast<const bool*>(v.constData()) ? 1 : 0, false);
            break;
        case Kind::Text:
            break;
    }
    if (type == QMetaType::QString)
        text(row, col, *static_cast<const QString*>(v.constData()), kXfGeneral);
    else
        text(row, col, v.toString(), kXfGeneral);
}

void Builder::writeRows(qsizetype first, qsizetype end) {
    std::fill(width_.begin(), width_.end(), 0);
    // Notes run over the empty cells beside them: they widen no column.
    for (int n = 0; n < int(table_.notes.size()); ++n)
        text(uint16_t(n), 0, table_.notes[n], kXfGeneral, false);
    for (int c = 0; c < columns_; ++c) {
        const QString& caption = table_.columns[c].caption;
        text(uint16_t(notes_), uint16_t(c), caption, kXfCaption);
        widen(c, int(std::min<qsizetype>(caption.size() + 1, kMaxWidth)));  // bold is wider
    }
    uint16_t row = uint16_t(notes_ + 1);
    for (qsizetype r = first; r < end; ++r, ++row) {
        for (int c = 0; c < columns_; ++c) {
            const QVariant v = table_.cell(r, c);
            if (v.isValid()) writeCell(row, uint16_t(c), v, table_.columns[c].kind);
        }
    }
}

void Builder::sheetHead(ByteBuffer& b, int rows) const {
    bof(b, 0x0010);
    record16(b, kDefColWidth, 8);
    for (int c = 0; c < columns_; ++c) {
        uint8_t* p = record(b, kColInfo, 12);
        ByteBuffer::put16(p, uint16_t(c));
        ByteBuffer::put16(p + 2, uint16_t(c));
        ByteBuffer::put16(p + 4, uint16_t(std::clamp(width_[size_t(c)] + 2, 6, 255) * 256));
        ByteBuffer::put16(p + 6, kXfGeneral);
        ByteBuffer::put32(p + 8, 0);
    }
    uint8_t* p = record(b, kDimensions, 14);
    ByteBuffer::put32(p, 0);
    ByteBuffer::put32(p + 4, uint32_t(rows));
    ByteBuffer::put16(p + 8, 0);
    ByteBuffer::put16(p + 10, uint16_t(columns_));
    ByteBuffer::put16(p + 12, 0);
}

void Builder::sheetTail(ByteBuffer& b, bool active) const {
    const auto frozen = uint16_t(notes_ + 1);  // the captions and what is above them
    // Grid, headers, zeros, outline symbols; the caption row frozen.
    uint16_t options = 0x00B6 | 0x0008 | 0x0100;
    if (active) options |= 0x0600;  // selected and shown
    uint8_t* p = record(b, kWindow2, 18);
    std::memset(p, 0, 18);
    ByteBuffer::put16(p, options);
    ByteBuffer::put32(p + 6, 64);  // the default grid colour

    p = record(b, kPane, 10);
    ByteBuffer::put16(p, 0);           // no column frozen
    ByteBuffer::put16(p + 2, frozen);  // rows frozen
    ByteBuffer::put16(p + 4, frozen);  // first row shown below them
    ByteBuffer::put16(p + 6, 0);
    ByteBuffer::put16(p + 8, 2);  // the lower pane is active

    p = record(b, kSelection, 15);
    p[0] = 2;
    ByteBuffer::put16(p + 1, frozen);  // the first cell under the captions
    ByteBuffer::put16(p + 3, 0);
    ByteBuffer::put16(p + 5, 0);
    ByteBuffer::put16(p + 7, 1);
    ByteBuffer::put16(p + 9, frozen);
    ByteBuffer::put16(p + 11, frozen);
    p[13] = 0;
    p[14] = 0;

    record(b, kEof, 0);
}

// Returns where each sheet's stream position goes in its BOUNDSHEET record.
std::vector<size_t> Builder::globals(ByteBuffer& b, const QStringList& sheetNames) const {
    bof(b, 0x0005);
    record16(b, kInterfaceHdr, kCodePageUtf16);
    ByteBuffer::put16(record(b, kMms, 2), 0);
    record(b, kInterfaceEnd, 0);
    record16(b, kCodePage, kCodePageUtf16);
    record16(b, kDsf, 0);
    record16(b, kWindowProtect, 0);
    record16(b, kProtect, 0);
    record16(b, kPassword, 0);

    uint8_t* p = record(b, kWindow1, 18);
    ByteBuffer::put16(p, 0);
    ByteBuffer::put16(p + 2, 0);
    ByteBuffer::put16(p + 4, 0x4000);  // window size, in twips
    ByteBuffer::put16(p + 6, 0x2000);
    ByteBuffer::put16(p + 8, 0x0038);  // scroll bars and sheet tabs shown
    ByteBuffer::put16(p + 10, 0);      // first sheet active
    ByteBuffer::put16(p + 12, 0);
    ByteBuffer::put16(p + 14, 1);    // one sheet selected
    ByteBuffer::put16(p + 16, 600);  // tab bar width, per mille

    record16(b, kBackup, 0);
    record16(b, kHideObj, 0);
    record16(b, kDateMode, 0);  // day numbers count from 1900
    record16(b, kPrecision, 1);
    record16(b, kBookBool, 0);

    for (int i = 0; i < 4; ++i) font(b, false);
    font(b, true);
    format(b, kFormatDate, "dd/mm/yyyy");
    format(b, kFormatDateTime, "dd/mm/yyyy hh:mm");
    for (size_t i = 0; i < formats_.size(); ++i)
        format(b, uint16_t(kFormatFirst + i), formats_[i].constData());
    for (int i = 0; i < 15; ++i) xf(b, 0, 0, true, i == 0 ? 0x00 : 0xF4);
    xf(b, 0, 0, false, 0x00);
    xf(b, 0, kFormatDate, false, 0x04);
    xf(b, 0, kFormatDateTime, false, 0x04);
    xf(b, kFontBold, 0, false, 0x08);
    for (size_t i = 0; i < formats_.size(); ++i) xf(b, 0, uint16_t(kFormatFirst + i), false, 0x04);
    p = record(b, kStyle, 4);
    ByteBuffer::put16(p, 0x8000);  // built-in style "Normal" on XF 0
    p[2] = 0;
    p[3] = 0xFF;

    std::vector<size_t> positions;
    for (const QString& name : sheetNames) {
        const bool wide = isWide(name.constData(), name.size());
        const auto length = uint8_t(name.size());
        p = record(b, kBoundSheet, uint16_t(8 + length * (wide ? 2 : 1)));
        positions.push_back(size_t(p - b.data()));
        ByteBuffer::put32(p, 0);
        ByteBuffer::put16(p + 4, 0);  // visible worksheet
        p[6] = length;
        p[7] = wide ? 1 : 0;
        putChars(p + 8, name.constData(), length, wide);
    }

    sst(b);
    record(b, kEof, 0);
    return positions;
}

// The shared string table. A record holds at most kMaxRecordData bytes: the
// table goes on in CONTINUE records, where a string's header (length and
// flags) is never split and a string split mid-way starts its next part with
// its flags byte again. EXTSST then tells where every dsst-th string starts.
void Builder::sst(ByteBuffer& b) const {
    const std::vector<QString>& strings = strings_.strings();
    size_t recordStart = b.size();
    record(b, kSst, 0);
    b.u32(textCells_);
    b.u32(quint32(strings.size()));
    size_t used = 8;
    auto closeRecord = [&] { b.set16(recordStart + 2, uint16_t(b.size() - recordStart - 4)); };
    auto openContinue = [&] {
        closeRecord();
        recordStart = b.size();
        record(b, kContinue, 0);
        used = 0;
    };

    const size_t perBucket = std::max<size_t>(8, (strings.size() + 127) / 128);
    struct Bucket {
        uint32_t streamPos;
        uint16_t recordOffset;
    };
    std::vector<Bucket> buckets;
    buckets.reserve(strings.size() / perBucket + 1);

    for (size_t i = 0; i < strings.size(); ++i) {
        const QString& s = strings[i];
        const qsizetype n = cutLength(s, kMaxText);
        const bool wide = isWide(s.constData(), n);
        const size_t charSize = wide ? 2 : 1;
        if (used + 3 + charSize > kMaxRecordData) openContinue();
        if (i % perBucket == 0)
            buckets.push_back({uint32_t(b.size()), uint16_t(b.size() - recordStart)});
        b.u16(uint16_t(n));
        b.u8(wide ? 1 : 0);
        used += 3;
        for (qsizetype done = 0;;) {
            const auto fit = qsizetype((kMaxRecordData - used) / charSize);
            const qsizetype take = std::min(fit, n - done);
            putChars(b.append(size_t(take) * charSize), s.constData() + done, take, wide);
            used += size_t(take) * charSize;
            done += take;
            if (done == n) break;
            openContinue();
            b.u8(wide ? 1 : 0);
            used = 1;
        }
    }
    closeRecord();

    uint8_t* p = record(b, kExtSst, uint16_t(2 + 8 * buckets.size()));
    ByteBuffer::put16(p, uint16_t(perBucket));
    for (size_t i = 0; i < buckets.size(); ++i) {
        uint8_t* entry = p + 2 + 8 * i;
        ByteBuffer::put32(entry, buckets[i].streamPos);
        ByteBuffer::put16(entry + 4, buckets[i].recordOffset);
        ByteBuffer::put16(entry + 6, 0);
    }
}

WorkbookStream Builder::run(const QString& fileName) {
    const qsizetype perSheet = kSheetRows - 1 - notes_;
    const qsizetype rows = std::max<qsizetype>(table_.rowCount, 0);
    const qsizetype sheetCount = std::max<qsizetype>(1, (rows + perSheet - 1) / perSheet);

    // Most cells take 14 bytes; reserving them spares copies as the buffer grows.
    cells_.reserve(size_t(rows + sheetCount) * size_t(columns_) * 14 + 64);

    WorkbookStream out;
    out.sheets.resize(size_t(sheetCount));
    QStringList names;
    for (qsizetype s = 0; s < sheetCount; ++s) {
        auto& sheet = out.sheets[size_t(s)];
        const qsizetype first = s * perSheet;
        const qsizetype end = std::min(rows, first + perSheet);
        sheet.cellsBegin = cells_.size();
        writeRows(first, end);
        sheet.cellsEnd = cells_.size();
        sheetHead(sheet.head, int(notes_ + 1 + end - first));
        sheetTail(sheet.tail, s == 0);
        names << sheetName(fileName, int(s));
    }

    const std::vector<size_t> positions = globals(out.globals, names);
    size_t at = out.globals.size();
    for (size_t s = 0; s < out.sheets.size(); ++s) {
        const auto& sheet = out.sheets[s];
        out.globals.set32(positions[s], uint32_t(at));
        at += sheet.head.size() + (sheet.cellsEnd - sheet.cellsBegin) + sheet.tail.size();
    }
    // Some Excel versions refuse a Workbook stream shorter than 4096 bytes.
    out.padding = at < 4096 ? 4096 - at : 0;
    out.cells = std::move(cells_);
    return out;
}

}  // namespace

WorkbookStream buildWorkbook(const Table& table, const QString& fileName) {
    return Builder(table).run(fileName);
}

}  // namespace xls::detail
