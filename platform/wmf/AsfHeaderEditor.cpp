// The header editor: reads the attributes of an ASF file's content description and
// extended content description objects, and of the file's own records in the metadata
// library object (where values too long for 16 bits, such as large cover pictures, live),
// and writes them back by rebuilding the header object into a new copy of the file
// (CFileRewrite).
#include "platform/core/FileRewrite.h"
#include "platform/wmf/WmfAttributes.h"
#include "platform/wmf/WmfRuntime.h"
#include "platform/wmf/WmfText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

using Guid = std::uint8_t[16];
// The GUIDs are kept in the byte order of the file, so that memcmp can compare them with the
// header in place.
constexpr Guid kHeaderGuid = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kContentGuid = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                               0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kExtendedGuid = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr Guid kFilePropsGuid = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kHeaderExtGuid = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kHeaderExtReserved = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11,
                                     0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kMetaLibraryGuid = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                   0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};
constexpr std::size_t kHeaderExtFixed = 22;  // reserved GUID and word, data size
// 32 MiB, the longest value SetAttribute takes.
constexpr std::size_t kMaxAttribute = 32u << 20;
// The description objects' type codes, by WMT type, and the WMT types of codes 0 to 5:
// string, bytes, BOOL, DWORD, QWORD, WORD.
constexpr std::uint16_t kStoredType[] = {3, 0, 1, 2, 4, 5};
// The inverse of kStoredType: code 3 in the file is read as WMT_TYPE_DWORD, and kStoredType turns
// that back into 3. The two tables have to be changed together.
constexpr WMT_ATTR_DATATYPE kTypeOfStored[] = {WMT_TYPE_STRING, WMT_TYPE_BINARY, WMT_TYPE_BOOL,
                                               WMT_TYPE_DWORD,  WMT_TYPE_QWORD,  WMT_TYPE_WORD};
// The bytes a number of a stored type needs (the BOOL of the extended description).
std::size_t NumberBytes(std::uint16_t type) { return type == 2 || type == 3 ? 4 : type == 4 ? 8 : type == 5 ? 2 : 0; }
constexpr std::size_t kHeaderFixed = 30;  // GUID, size, child count, two reserved bytes
constexpr std::size_t kObjectFixed = 24;  // GUID, size
// 64 MiB. The header's size comes from the file itself, so this bounds what ReadHeader allocates
// for a damaged one.
constexpr std::uint64_t kMaxHeader = 64u << 20;
// The five strings of the content description object, in its order.
constexpr const char* kContentNames[5] = {"Title", "Author", "Copyright", "Description", "Rating"};

// These readers build numbers from single bytes, lowest first, so neither alignment nor the byte
// order of the machine matters: 34 12 reads as 0x1234. The caller must have checked that the bytes
// are there.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | (static_cast<std::uint32_t>(Get16(p + 2)) << 16); }
std::uint64_t Get64(const std::uint8_t* p) { return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32); }
// Appends the low 16 bits, lowest byte first; higher bits are dropped, which is why Put32 passes
// its halves one by one.
void Put16(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// Overwrites eight bytes already in place, for sizes known only once what they cover has been
// built.
void Put64At(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put32At(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

using Attr = WmAttribute;

// The match is exact, case included. These names are stored in the content description object, so
// BuildExtended leaves them out.
bool IsContentName(const std::string& name)
{
    for (const char* n : kContentNames)
        if (name == n)
            return true;
    return false;
}

// An object of the header: where it starts and its size.
struct Object {
    // Counted from the start of the header object, which is also the start of the file.
    std::size_t offset;
    // Includes the 24 bytes of GUID and size.
    std::size_t size;
};

// Reads the header object of the file into header, and its objects' places, each checked
// against the header's size.
HRESULT ReadHeader(const std::string& path, std::uint64_t& fileSize, std::vector<std::uint8_t>& header,
                   std::vector<Object>& objects)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return E_FAIL;
    in.seekg(0, std::ios::end);
    fileSize = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    std::uint8_t fixed[kHeaderFixed];
    if (fileSize < kHeaderFixed || !in.read(reinterpret_cast<char*>(fixed), kHeaderFixed) ||
        std::memcmp(fixed, kHeaderGuid, 16) != 0)
        return WM_E_INVALID_FILE;
    // The size stands at byte 16, after the GUID, and the number of child objects at byte 24.
    const std::uint64_t headerSize = Get64(fixed + 16);
    const std::uint32_t count = Get32(fixed + 24);
    // The size has to cover at least the fixed part and must not reach past the file's end.
    if (headerSize < kHeaderFixed || headerSize > fileSize || headerSize > kMaxHeader)
        return WM_E_INVALID_FILE;
    header.assign(headerSize, 0);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(headerSize)))
        return WM_E_INVALID_FILE;
    objects.clear();
    std::size_t at = kHeaderFixed;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The checks keep at from passing header.size(), so this unsigned difference cannot wrap.
        if (header.size() - at < kObjectFixed)
            return WM_E_INVALID_FILE;
        const std::uint64_t size = Get64(&header[at + 16]);
        // The lower bound also makes each step at least 24 bytes long, and the upper one keeps the
        // object inside the header.
        if (size < kObjectFixed || size > header.size() - at)
            return WM_E_INVALID_FILE;
        objects.push_back({at, static_cast<std::size_t>(size)});
        at += static_cast<std::size_t>(size);
    }
    // The objects must fill the header exactly. BuildHeader writes a new header from them alone,
    // so stray bytes between or behind them would be lost.
    if (at != header.size())
        return WM_E_INVALID_FILE;
    return S_OK;
}

// Holds the header as read, the places of its objects, and one list of attributes gathered from
// the description objects and the metadata library. Getting, setting and deleting work on that
// list in memory. Flush builds a new header from the list and the untouched objects, and writes it
// with the rest of the file into a copy that takes the file's place.
class CAsfEditor final : public IWMMetadataEditor, public IWMHeaderInfo {
public:
    // Parses into locals and changes the members only after the last check that can fail, so a
    // failed Open leaves the editor closed and free to try another file.
    HRESULT Open(const std::string& path) override
    {
        if (m_open)
            return E_UNEXPECTED;
        std::uint64_t fileSize = 0;
        std::vector<std::uint8_t> header;
        std::vector<Object> objects;
        if (HRESULT read = ReadHeader(path, fileSize, header, objects); FAILED(read))
            return read;
        std::vector<Attr> attrs;
        // Every content or extended description object adds its attributes to the one list, in
        // header order, so a name can occur more than once.
        for (const Object& o : objects) {
            const std::uint8_t* body = &header[o.offset + kObjectFixed];
            const std::size_t length = o.size - kObjectFixed;
            if (std::memcmp(&header[o.offset], kContentGuid, 16) == 0 && !ParseContent(body, length, attrs))
                return WM_E_INVALID_FILE;
            if (std::memcmp(&header[o.offset], kExtendedGuid, 16) == 0 && !ParseExtended(body, length, attrs))
                return WM_E_INVALID_FILE;
        }
        // The first header extension's metadata library: the file's own records join the
        // attributes, the rest (of streams, languages or GUIDs) are kept as they are. An
        // extension that cannot be read is kept whole and takes no long value.
        m_extension = -1;
        m_extensionUnreadable = false;
        m_keptRecords.clear();
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (std::memcmp(&header[objects[i].offset], kHeaderExtGuid, 16) != 0)
                continue;
            std::vector<Object> parts;
            std::vector<Attr> libraryAttrs;
            std::vector<std::vector<std::uint8_t>> kept;
            // On false the locals may be partly filled; they are dropped, and only the flag
            // remembers that there is an extension.
            if (ParseExtension(header, objects[i], parts, libraryAttrs, kept)) {
                m_extension = static_cast<long>(i);
                m_extensionParts = std::move(parts);
                m_keptRecords = std::move(kept);
                // Library values go last, so a value of the same name from a description object is
                // the one found first.
                attrs.insert(attrs.end(), libraryAttrs.begin(), libraryAttrs.end());
            } else {
                m_extensionUnreadable = true;
            }
            // Later header extensions are not looked at; BuildHeader copies them as they are.
            break;
        }
        m_path = path;
        m_fileSize = fileSize;
        m_header = std::move(header);
        m_objects = std::move(objects);
        m_attrs = std::move(attrs);
        m_open = true;
        return S_OK;
    }

    // The whole header is built in memory first, so a value that cannot be stored fails the flush
    // before any file is written.
    HRESULT Flush() override
    {
        // Cleared first, so the text can only be about the latest flush. It stays empty when the
        // header could not be built.
        m_flushError.clear();
        if (!m_open)
            return E_UNEXPECTED;
        std::vector<std::uint8_t> header = BuildHeader();
        if (header.empty())
            return E_FAIL;
        return Rewrite(header);
    }

    // Writes nothing: changes since the last Flush are dropped.
    HRESULT Close() override
    {
        if (!m_open)
            return E_UNEXPECTED;
        m_open = false;
        m_attrs.clear();
        m_header.clear();
        m_objects.clear();
        return S_OK;
    }

    std::string FlushError() const override { return m_flushError; }

    // The result is the editor itself under its other interface, so it lives only as long as the
    // editor does.
    IWMHeaderInfo* QueryHeaderInfo() override { return m_open ? this : nullptr; }

    HRESULT GetAttributeCount(WORD stream, WORD* count) override
    {
        return GetListAttributeCount(m_attrs, stream, count);
    }

    HRESULT GetAttributeByIndex(WORD index, WORD* stream, std::string* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                                DWORD* length) override
    {
        return GetListAttributeByIndex(m_attrs, index, stream, name, type, value, length);
    }

    HRESULT GetAttributeByName(WORD* stream, const char* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                               DWORD* length) override
    {
        return GetListAttributeByName(m_attrs, stream, name, type, value, length);
    }

    // Changes the list in memory; the file is untouched until Flush. Only attributes of the whole
    // file, stream 0, can be set.
    HRESULT SetAttribute(WORD stream, const char* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                         DWORD length) override
    {
        if (!m_open || stream != 0 || !name || !*name || (length && !value) || type == WMT_TYPE_GUID ||
            length > kMaxAttribute)
            return E_INVALIDARG;
        // The content description object has no type field, only strings.
        if (IsContentName(name) && type != WMT_TYPE_STRING)
            return E_INVALIDARG;
        // Numbers must come in their exact size, so a DWORD of 2 or 8 bytes is refused. For
        // strings and bytes the size is whatever was given, and the test below then passes.
        const std::size_t fixedSize = type == WMT_TYPE_DWORD || type == WMT_TYPE_BOOL ? 4
                                      : type == WMT_TYPE_QWORD                   ? 8
                                      : type == WMT_TYPE_WORD                    ? 2
                                                                                 : length;
        if (length != fixedSize)
            return E_INVALIDARG;
        Attr a{name, type, std::vector<std::uint8_t>(value, value + length)};
        // The new value takes the place of the first of the name; further ones (a file may
        // hold one in each description object) go.
        auto first = std::find_if(m_attrs.begin(), m_attrs.end(), [name](const Attr& x) { return x.name == name; });
        if (first == m_attrs.end()) {
            m_attrs.push_back(std::move(a));
            return S_OK;
        }
        *first = std::move(a);
        m_attrs.erase(std::remove_if(std::next(first), m_attrs.end(), [name](const Attr& x) { return x.name == name; }),
                      m_attrs.end());
        return S_OK;
    }

    HRESULT DeleteAttribute(WORD stream, const char* name) override
    {
        if (!m_open || stream != 0 || !name)
            return E_INVALIDARG;
        // Every value of the name goes: a file may hold one in each description object.
        const auto before = m_attrs.size();
        m_attrs.erase(std::remove_if(m_attrs.begin(), m_attrs.end(), [name](const Attr& a) { return a.name == name; }),
                      m_attrs.end());
        // An unchanged count means that no attribute had the name.
        return m_attrs.size() == before ? WM_E_ATTRIBUTE_NOT_FOUND : S_OK;
    }

private:
    static bool ParseContent(const std::uint8_t* p, std::size_t length, std::vector<Attr>& attrs)
    {
        if (length < 10)
            return false;
        std::size_t at = 10;
        for (int i = 0; i < 5; ++i) {
            const std::size_t n = Get16(p + 2 * i);
            if (n > length - at)
                return false;
            // An empty string makes no attribute, so the name counts as absent.
            if (n > 0)
                attrs.push_back({kContentNames[i], WMT_TYPE_STRING, std::vector<std::uint8_t>(p + at, p + at + n)});
            at += n;
        }
        return true;
    }

    static bool ParseExtended(const std::uint8_t* p, std::size_t length, std::vector<Attr>& attrs)
    {
        if (length < 2)
            return false;
        // The count is followed by records of name length, name, type, value length and value,
        // with 16-bit lengths that count bytes, not characters.
        const std::size_t count = Get16(p);
        std::size_t at = 2;
        for (std::size_t i = 0; i < count; ++i) {
            if (length - at < 2)
                return false;
            const std::size_t nameLen = Get16(p + at);
            at += 2;
            // The 4 covers the type and the value length, read right after the name.
            if (length - at < nameLen + 4)
                return false;
            std::string name = Utf16LeToUtf8(p + at, nameLen);
            at += nameLen;
            const std::uint16_t type = Get16(p + at);
            const std::size_t valueLen = Get16(p + at + 2);
            at += 4;
            if (length - at < valueLen)
                return false;
            // Checked before the table is indexed, as it has just six entries.
            if (type > 5)
                return false;
            Attr a{name, kTypeOfStored[type], std::vector<std::uint8_t>(p + at, p + at + valueLen)};
            // A number shorter than its type would be read past its end: keep it as bytes.
            if (valueLen < NumberBytes(type))
                a.type = WMT_TYPE_BINARY;
            if (type == 2 && valueLen == 2) {  // an old writer's 16-bit BOOL
                // The test above has already made this value binary, so the type is set back here.
                // The bytes 01 00 become 01 00 00 00.
                a.value.resize(4, 0);
                a.type = WMT_TYPE_BOOL;
            }
            // Steps by the length in the file, which a widened BOOL no longer shares with a.value.
            at += valueLen;
            attrs.push_back(std::move(a));
        }
        return true;
    }

    // 65535 bytes still fit the 16-bit length of the extended description; from 65536 on a value
    // goes to the metadata library. BuildExtended and BuildLibrary both ask here, so that a value
    // lands in just one of the two.
    static bool IsLong(const Attr& a) { return a.value.size() > 0xFFFF; }

    // The objects inside a header extension (offsets into the header) and its metadata
    // library's records.
    static bool ParseExtension(const std::vector<std::uint8_t>& header, const Object& ext, std::vector<Object>& parts,
                               std::vector<Attr>& attrs, std::vector<std::vector<std::uint8_t>>& kept)
    {
        bool library = false;
        if (ext.size < kObjectFixed + kHeaderExtFixed)
            return false;
        // The inner objects start after the 24-byte object head and the 22 fixed bytes, whose last
        // four hold the data size.
        const std::size_t data = ext.offset + kObjectFixed + kHeaderExtFixed;
        const std::uint32_t dataSize = Get32(&header[data - 4]);
        // The stated size must be exactly what is left of the extension, since BuildExtension
        // writes a new one from the parts.
        if (dataSize != ext.offset + ext.size - data)
            return false;
        for (std::size_t at = data; at < ext.offset + ext.size;) {
            if (ext.offset + ext.size - at < kObjectFixed)
                return false;
            const std::uint64_t size = Get64(&header[at + 16]);
            if (size < kObjectFixed || size > ext.offset + ext.size - at)
                return false;
            // Every inner object is noted, the library too, so that BuildExtension can keep their
            // order.
            parts.push_back({at, static_cast<std::size_t>(size)});
            if (std::memcmp(&header[at], kMetaLibraryGuid, 16) == 0) {
                if (library)
                    return false;  // a second library: which one counts is unclear
                library = true;
                if (!ParseLibrary(&header[at + kObjectFixed], static_cast<std::size_t>(size) - kObjectFixed, attrs,
                                  kept))
                    return false;
            }
            at += static_cast<std::size_t>(size);
        }
        return true;
    }

    static bool ParseLibrary(const std::uint8_t* p, std::size_t length, std::vector<Attr>& attrs,
                             std::vector<std::vector<std::uint8_t>>& kept)
    {
        if (length < 2)
            return false;
        const std::size_t count = Get16(p);
        std::size_t at = 2;
        for (std::size_t i = 0; i < count; ++i) {
            // A record begins with 12 bytes: language, stream, name length and type of 16 bits
            // each, then a 32-bit value length. Name and value follow.
            if (length - at < 12)
                return false;
            const std::uint16_t language = Get16(p + at), stream = Get16(p + at + 2);
            const std::size_t nameLen = Get16(p + at + 4);
            const std::uint16_t type = Get16(p + at + 6);
            const std::size_t valueLen = Get32(p + at + 8);
            // The name is tested first, so that the second difference cannot wrap; a value length
            // near the 32-bit limit fails here instead of running past the object.
            if (length - at - 12 < nameLen || length - at - 12 - nameLen < valueLen)
                return false;
            // A kept record is copied whole, its 12-byte head included, so BuildLibrary can put it
            // back byte for byte. Unknown type codes and numbers shorter than their type are kept
            // the same way and do not make the library unreadable.
            const std::uint8_t* record = p + at;
            const std::uint8_t* value = record + 12 + nameLen;
            // BOOL (16 bits here) and GUID stay records of their own, as do other streams' and
            // languages'.
            if (language == 0 && stream == 0 && type <= 5 && type != 2 && valueLen >= NumberBytes(type))
                attrs.push_back({Utf16LeToUtf8(record + 12, nameLen), kTypeOfStored[type],
                                 std::vector<std::uint8_t>(value, value + valueLen)});
            else
                kept.emplace_back(record, value + valueLen);
            at += 12 + nameLen + valueLen;
        }
        return true;
    }

    // Empty when there is nothing to keep in a metadata library.
    bool BuildLibrary(std::vector<std::uint8_t>& out) const
    {
        // Kept records come first, then the long values. Both are counted together for the record
        // count in front.
        std::vector<std::uint8_t> body;
        std::size_t count = m_keptRecords.size();
        for (const std::vector<std::uint8_t>& r : m_keptRecords)
            body.insert(body.end(), r.begin(), r.end());
        for (const Attr& a : m_attrs) {
            // Short values are left to the description objects, even those read from the library,
            // so they move there at the next flush.
            if (!IsLong(a))
                continue;
            std::vector<std::uint8_t> name;
            // The type test comes before kStoredType is indexed, which has no entry for a GUID.
            // BOOL is refused because the library stores it in 16 bits.
            if (!Utf8ToUtf16Le(a.name, name) || name.size() > 0xFFFF || a.type > WMT_TYPE_WORD ||
                a.type == WMT_TYPE_BOOL)
                return false;
            Put16(body, 0);  // language
            Put16(body, 0);  // stream: the file
            Put16(body, static_cast<std::uint32_t>(name.size()));
            Put16(body, kStoredType[a.type]);
            // This length has 32 bits, unlike the one in the extended description, which is why
            // long values live here.
            Put32(body, static_cast<std::uint32_t>(a.value.size()));
            body.insert(body.end(), name.begin(), name.end());
            body.insert(body.end(), a.value.begin(), a.value.end());
            ++count;
        }
        return WrapRecords(kMetaLibraryGuid, count, body, out);
    }

    // The header extension with its metadata library replaced, added, or taken out when
    // empty; empty when the file has none and none is needed.
    bool BuildExtension(std::vector<std::uint8_t>& out) const
    {
        std::vector<std::uint8_t> library;
        if (!BuildLibrary(library))
            return false;
        out.clear();
        if (m_extension < 0) {
            // An extension is not added just to stay empty; BuildHeader skips an empty object.
            if (library.empty())
                return true;
            // The fixed part is made anew: 16 bytes of GUID, a 16-bit word and a 32-bit data size,
            // the 22 bytes of kHeaderExtFixed.
            std::vector<std::uint8_t> head(kHeaderExtReserved, kHeaderExtReserved + 16);
            Put16(head, 6);
            Put32(head, static_cast<std::uint32_t>(library.size()));
            out = Wrap(kHeaderExtGuid, head, library);
            return true;
        }
        const Object& ext = m_objects[static_cast<std::size_t>(m_extension)];
        std::vector<std::uint8_t> data;
        bool placed = false;
        for (const Object& part : m_extensionParts) {
            if (std::memcmp(&m_header[part.offset], kMetaLibraryGuid, 16) == 0) {
                // The new library takes the place of the old one. An empty one inserts nothing,
                // which takes the library out.
                data.insert(data.end(), library.begin(), library.end());
                placed = true;
            } else {
                data.insert(data.end(), m_header.begin() + static_cast<std::ptrdiff_t>(part.offset),
                            m_header.begin() + static_cast<std::ptrdiff_t>(part.offset + part.size));
            }
        }
        if (!placed)
            data.insert(data.end(), library.begin(), library.end());
        // The data size field has 32 bits.
        if (data.size() > 0xFFFFFFFFu)
            return false;
        const auto fixed = m_header.begin() + static_cast<std::ptrdiff_t>(ext.offset + kObjectFixed);
        // Keeps the first 18 of the 22 fixed bytes as the file had them; the last four are the
        // data size, written new below.
        std::vector<std::uint8_t> head(fixed, fixed + kHeaderExtFixed - 4);
        Put32(head, static_cast<std::uint32_t>(data.size()));
        out = Wrap(kHeaderExtGuid, head, data);
        return true;
    }

    std::vector<std::uint8_t> BuildContent() const
    {
        std::vector<std::uint8_t> lengths, strings;
        bool any = false;
        for (const char* n : kContentNames) {
            const Attr* a = Find(n);
            std::size_t len = a ? a->value.size() : 0;
            Put16(lengths, static_cast<std::uint32_t>(len));
            if (a) {
                strings.insert(strings.end(), a->value.begin(), a->value.end());
                any = true;
            }
        }
        // Without any of the five the object is left out altogether.
        if (!any)
            return {};
        return Wrap(kContentGuid, lengths, strings);
    }

    // Empty when a descriptor cannot be stored (a field longer than 16 bits).
    bool BuildExtended(std::vector<std::uint8_t>& out) const
    {
        std::vector<std::uint8_t> body;
        std::size_t count = 0;
        for (const Attr& a : m_attrs) {
            // The content names belong to the other description object.
            if (IsContentName(a.name) || IsLong(a))
                continue;  // a long value goes to the metadata library
            std::vector<std::uint8_t> name;
            // Failing here fails the whole flush, so no attribute is dropped silently. The type
            // test keeps kStoredType from being indexed past its end.
            if (!Utf8ToUtf16Le(a.name, name) || name.size() > 0xFFFF || a.type > WMT_TYPE_WORD)
                return false;
            Put16(body, static_cast<std::uint32_t>(name.size()));
            body.insert(body.end(), name.begin(), name.end());
            Put16(body, kStoredType[a.type]);
            Put16(body, static_cast<std::uint32_t>(a.value.size()));
            body.insert(body.end(), a.value.begin(), a.value.end());
            ++count;
        }
        return WrapRecords(kExtendedGuid, count, body, out);
    }

    // An object of `count` records: none when there are none, false past 16 bits of them.
    static bool WrapRecords(const Guid& guid, std::size_t count, const std::vector<std::uint8_t>& body,
                            std::vector<std::uint8_t>& out)
    {
        // An empty out with a result of true means there is no object to write, which add in
        // BuildHeader passes over.
        out.clear();
        if (count == 0)
            return true;
        if (count > 0xFFFF)
            return false;
        std::vector<std::uint8_t> head;
        Put16(head, static_cast<std::uint32_t>(count));
        out = Wrap(guid, head, body);
        return true;
    }

    // Puts the GUID and the total size in front of a and b. A 2-byte count with 100 bytes of
    // records gives 24 + 2 + 100 = 126.
    static std::vector<std::uint8_t> Wrap(const Guid& guid, const std::vector<std::uint8_t>& a,
                                          const std::vector<std::uint8_t>& b)
    {
        std::vector<std::uint8_t> out(guid, guid + 16);
        out.resize(kObjectFixed);
        Put64At(&out[16], kObjectFixed + a.size() + b.size());
        out.insert(out.end(), a.begin(), a.end());
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }

    // The first attribute of the name wins.
    const Attr* Find(const char* name) const
    {
        for (const Attr& a : m_attrs)
            if (a.name == name)
                return &a;
        return nullptr;
    }

    // The header with the two description objects replaced (or added at its end).
    std::vector<std::uint8_t> BuildHeader() const
    {
        std::vector<std::uint8_t> content = BuildContent(), extended, extension;
        if (!BuildExtended(extended))
            return {};
        // A header extension we cannot read takes no long value.
        const bool anyLong = std::any_of(m_attrs.begin(), m_attrs.end(), IsLong);
        const bool editExtension = !m_extensionUnreadable;
        // Long values have no other place to go, and an empty result makes Flush fail.
        if (anyLong && !editExtension)
            return {};
        if (editExtension && !BuildExtension(extension))
            return {};
        // Copies the fixed 30 bytes; size and child count are still the old ones and are corrected
        // once all objects are in.
        std::vector<std::uint8_t> out(m_header.begin(), m_header.begin() + kHeaderFixed);
        std::uint32_t count = 0;
        bool contentDone = false, extendedDone = false;
        auto add = [&](const std::vector<std::uint8_t>& object) {
            // Left-out objects must not be counted, or a later reading would look for more objects
            // than there are.
            if (!object.empty()) {
                out.insert(out.end(), object.begin(), object.end());
                ++count;
            }
        };
        // Objects keep their order, and those not edited are copied unchanged.
        for (const Object& o : m_objects) {
            const std::uint8_t* g = &m_header[o.offset];
            if (std::memcmp(g, kContentGuid, 16) == 0) {
                // Only the first of several such objects is replaced and the others go, since Open
                // has already gathered their values into the one list. The extended description is
                // treated alike.
                if (!contentDone)
                    add(content);
                contentDone = true;
            } else if (std::memcmp(g, kExtendedGuid, 16) == 0) {
                if (!extendedDone)
                    add(extended);
                extendedDone = true;
            } else if (editExtension && m_extension >= 0 && &o == &m_objects[static_cast<std::size_t>(m_extension)]) {
                // Found by address: o refers into m_objects, so only the very extension that Open
                // parsed matches.
                add(extension);
            } else {
                add(std::vector<std::uint8_t>(m_header.begin() + static_cast<std::ptrdiff_t>(o.offset),
                                              m_header.begin() + static_cast<std::ptrdiff_t>(o.offset + o.size)));
            }
        }
        if (!contentDone)
            add(content);
        if (!extendedDone)
            add(extended);
        if (m_extension < 0)
            add(extension);  // a new extension, when a long value needs one
        Put64At(&out[16], out.size());
        Put32At(&out[24], count);
        // The file properties object records the file's size.
        const std::uint64_t newSize = m_fileSize - m_header.size() + out.size();
        // Each size here was checked by ReadHeader or written by Wrap, so it is at least 24 and
        // the walk moves on.
        for (std::size_t at = kHeaderFixed; at + kObjectFixed <= out.size();) {
            const std::uint64_t size = Get64(&out[at + 16]);
            // The file size is the eight bytes from 40 to 47, so the object needs at least 48. A
            // file of 5000000 bytes whose header grows from 5000 to 5200 gets 5000200.
            if (std::memcmp(&out[at], kFilePropsGuid, 16) == 0 && size >= kObjectFixed + 24)
                Put64At(&out[at + 40], newSize);
            at += static_cast<std::size_t>(size);
        }
        return out;
    }

    HRESULT Rewrite(const std::vector<std::uint8_t>& header)
    {
        // Through a link, the file it names is the one rewritten, as its owner set it up.
        CFileRewrite rewrite;
        if (!rewrite.Begin(m_path)) {
            m_flushError = rewrite.Error();
            return E_FAIL;
        }
        std::ifstream in(rewrite.Target(), std::ios::binary);
        // The new header and its recorded size were worked out from the file as Open saw it, so a
        // different size now stops the rewrite.
        if (!in || static_cast<std::uint64_t>(rewrite.OriginalSize()) != m_fileSize)
            return E_FAIL;  // changed since it was opened
        bool ok = rewrite.Write(header.data(), header.size());
        // Everything after the old header is copied as it is, from where that header ended and not
        // from the length of the new one.
        in.seekg(static_cast<std::streamoff>(m_header.size()));
        std::vector<char> buffer(1 << 16);
        std::uint64_t copied = 0;
        while (ok && in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            // The last block is usually short: the read then fails and ends the loop, but the
            // bytes it did get still have to be written.
            std::streamsize got = in.gcount();
            if (got > 0) {
                ok = rewrite.Write(buffer.data(), static_cast<std::size_t>(got));
                copied += static_cast<std::uint64_t>(got);
            }
        }
        // Commit is reached only if the copy has exactly the bytes expected, so a read error or a
        // file cut short meanwhile does not replace the original.
        ok = ok && copied == m_fileSize - m_header.size();
        if (!ok) {
            m_flushError = rewrite.Error();  // empty when the reading failed
            return E_FAIL;
        }
        if (!rewrite.Commit()) {
            m_flushError = rewrite.Error();
            return E_FAIL;
        }
        return S_OK;
    }

    bool m_open = false;
    std::string m_path;
    std::string m_flushError;
    // As found by Open; used for the new size and to notice that the file has changed.
    std::uint64_t m_fileSize = 0;
    // The header as read, left unchanged by edits. m_objects and m_extensionParts are offsets into
    // it.
    std::vector<std::uint8_t> m_header;
    std::vector<Object> m_objects;
    // Attributes from all the objects read, in the order they were found; a name may repeat until
    // it is set.
    std::vector<Attr> m_attrs;
    long m_extension = -1;           // the header extension read, by index in m_objects
    bool m_extensionUnreadable = false;  // there is one, kept whole
    // Means something only while m_extension is not -1.
    std::vector<Object> m_extensionParts;
    std::vector<std::vector<std::uint8_t>> m_keptRecords;  // library records not ours to change
};

}  // namespace

// Reads the header afresh and needs no editor. It writes *duration only when it returns true, and
// duration must not be null.
bool AsfHeaderDuration(const std::string& path, QWORD* duration)
{
    std::uint64_t fileSize = 0;
    std::vector<std::uint8_t> header;
    std::vector<Object> objects;
    if (FAILED(ReadHeader(path, fileSize, header, objects)))
        return false;
    // File properties: play duration (100 ns) at 64, preroll (ms) at 80, flags at 88,
    // whose bit 0 marks a broadcast, whose durations mean nothing.
    constexpr std::size_t kPlayDuration = 64, kPreroll = 80, kFlags = 88;
    for (const Object& o : objects) {
        // An object too short to hold the flags is passed over, so the three reads below stay
        // inside it.
        if (std::memcmp(&header[o.offset], kFilePropsGuid, 16) != 0 || o.size < kFlags + 4)
            continue;
        const std::uint8_t* p = &header[o.offset];
        // The preroll is turned from milliseconds into units of 100 ns. A play duration of
        // 63000000 with a preroll of 3000 ms gives 63000000 - 30000000 = 33000000, or 3.3 seconds.
        const std::uint64_t play = Get64(p + kPlayDuration), preroll = Get64(p + kPreroll) * 10000;
        // A play duration no longer than the preroll leaves nothing to report, and the unsigned
        // difference would wrap.
        if ((Get32(p + kFlags) & 1) != 0 || play <= preroll)
            return false;
        *duration = play - preroll;
        return true;
    }
    return false;
}

HRESULT WMCreateEditor(std::unique_ptr<IWMMetadataEditor>* editor)
{
    if (!editor)
        return E_INVALIDARG;
    // The non-throwing new gives null when memory runs out, which becomes E_OUTOFMEMORY below. An
    // editor the pointer held before is destroyed either way.
    editor->reset(new (std::nothrow) CAsfEditor);
    return *editor ? S_OK : E_OUTOFMEMORY;
}
