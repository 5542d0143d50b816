/*
 * Finds the ProductVersion text in a PE image by following offsets through its bytes, without
 * loading the program. version_resource goes from the DOS header by way of the PE header, data
 * directories and section table to the resource tree, and returns the bytes of one version
 * resource. read_product_version then walks those bytes as nested blocks with read_block and
 * children_of, and turns the text it finds into UTF-8. Reads go through Bytes, so a cut-off file
 * ends in an error value.
 */
#include "pe_version.h"

#include <optional>
#include <vector>

namespace merrowin::release {
namespace {

constexpr std::uint32_t RT_VERSION = 16;
// High bit of an entry's target: set when it leads to another directory, clear when it leads to a
// data entry.
constexpr std::uint32_t SUBDIRECTORY = 0x80000000U;

// Little-endian reads that fail rather than run off the end.
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    // Subtracts only once the offset is known to fit, because offset + length could wrap for a
    // huge offset and pass.
    [[nodiscard]] bool has(std::size_t offset, std::size_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    [[nodiscard]] std::optional<std::uint16_t> u16(std::size_t offset) const {
        if (!has(offset, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
    }
    [[nodiscard]] std::optional<std::uint32_t> u32(std::size_t offset) const {
        if (!has(offset, 4)) return std::nullopt;
        return static_cast<std::uint32_t>(bytes_[offset]) |
               (static_cast<std::uint32_t>(bytes_[offset + 1]) << 8) |
               (static_cast<std::uint32_t>(bytes_[offset + 2]) << 16) |
               (static_cast<std::uint32_t>(bytes_[offset + 3]) << 24);
    }
    // Makes no check of its own: the range must lie inside, so call has() first, as at_address
    // does.
    [[nodiscard]] Bytes slice(std::size_t offset, std::size_t length) const {
        return Bytes(bytes_.subspan(offset, length));
    }

private:
    // Borrowed, so the image must outlive this object and the slices made from it.
    std::span<const std::uint8_t> bytes_;
};

struct Section {
    std::uint32_t address, virtual_size, raw_size, raw_offset;
};

// The file bytes of `length` bytes at a relative virtual address.
std::optional<Bytes> at_address(const Bytes& file, const std::vector<Section>& sections,
                                std::uint32_t address, std::uint32_t length) {
    for (const auto& section : sections) {
        if (address < section.address) continue;
        // Example: a section at address 0x1000 with raw offset 0x400 and raw size 0x200 puts
        // address 0x1010 at file offset 0x410. The 64-bit type keeps the sums below from wrapping.
        std::uint64_t into = address - section.address;
        if (into + length > section.raw_size) continue;
        std::uint64_t offset = section.raw_offset + into;
        if (!file.has(offset, length)) return std::nullopt;
        return file.slice(offset, length);
    }
    return std::nullopt;
}

// The version resource's bytes: type RT_VERSION, its first name, its first language.
std::optional<Bytes> version_resource(const Bytes& file) {
    if (file.size() < 0x40 || file.u16(0) != 0x5A4D) return std::nullopt;  // "MZ"
    auto pe = file.u32(0x3C);
    if (!pe || file.u32(*pe) != 0x00004550) return std::nullopt;  // "PE\0\0"
    auto section_count = file.u16(*pe + 6);
    auto optional_size = file.u16(*pe + 20);
    if (!section_count || !optional_size) return std::nullopt;
    const std::size_t optional = *pe + 24;
    auto magic = file.u16(optional);
    std::size_t directories = 0;
    if (magic == 0x10B) {
        directories = 96;
    } else if (magic == 0x20B) {
        directories = 112;
    } else {
        return std::nullopt;
    }
    auto directory_count = file.u32(optional + directories - 4);
    // The resource directory is the third entry, index 2, at 8 bytes an entry; a PE32+ header must
    // therefore span at least 112 + 24 = 136 bytes.
    if (!directory_count || *directory_count < 3 || directories + 3 * 8 > *optional_size) return std::nullopt;
    auto resource_address = file.u32(optional + directories + 2 * 8);
    auto resource_size = file.u32(optional + directories + 2 * 8 + 4);
    if (!resource_address || !resource_size || *resource_address == 0) return std::nullopt;

    std::vector<Section> sections;
    for (std::size_t i = 0, at = optional + *optional_size; i < *section_count; ++i, at += 40) {
        auto address = file.u32(at + 12), virtual_size = file.u32(at + 8), raw_size = file.u32(at + 16),
             raw_offset = file.u32(at + 20);
        if (!address || !virtual_size || !raw_size || !raw_offset) return std::nullopt;
        sections.push_back({*address, *virtual_size, *raw_size, *raw_offset});
    }
    auto resources = at_address(file, sections, *resource_address, *resource_size);
    if (!resources) return std::nullopt;

    // Three directory levels: type, name, language; the first two lead to subdirectories.
    std::uint32_t directory = 0;
    for (int level = 0; level < 3; ++level) {
        // A directory has a 16-byte header with its two entry counts at 12 and 14, then 8-byte
        // entries, the named ones first.
        auto named = resources->u16(directory + 12), numbered = resources->u16(directory + 14);
        if (!named || !numbered) return std::nullopt;
        std::optional<std::uint32_t> target;
        for (std::uint32_t i = 0; i < std::uint32_t{*named} + *numbered; ++i) {
            auto name = resources->u32(directory + 16 + i * 8),
                 data = resources->u32(directory + 16 + i * 8 + 4);
            if (!name || !data) return std::nullopt;
            // Only the type level is searched for a match; below it the first entry is taken,
            // whatever its name or language.
            if (level == 0 && (i < *named || *name != RT_VERSION)) continue;
            target = *data;
            break;
        }
        // Refuses a tree of the wrong depth: levels 0 and 1 must give a subdirectory, level 2 a
        // data entry.
        if (!target || (level < 2) != ((*target & SUBDIRECTORY) != 0)) return std::nullopt;
        directory = *target & ~SUBDIRECTORY;
    }
    // The data entry holds an address in the loaded image, unlike the directory offsets, so it
    // needs the section table again.
    auto data_address = resources->u32(directory), data_size = resources->u32(directory + 4);
    if (!data_address || !data_size) return std::nullopt;
    return at_address(file, sections, *data_address, *data_size);
}

std::size_t align4(std::size_t offset) {
    return (offset + 3) & ~std::size_t{3};
}

// Offsets count from the start of the resource, which is also what the 4-byte alignment is
// measured from.
struct Block {
    std::u16string key;
    std::size_t value = 0;         // where the value starts
    std::size_t value_length = 0;  // as the header says: bytes, or UTF-16 units for text
    std::size_t children = 0;      // where the first child starts
    std::size_t end = 0;
};

// One block of the version resource at `offset`: length, value length, type, key, value, children.
std::optional<Block> read_block(const Bytes& data, std::size_t offset, std::size_t limit) {
    auto length = data.u16(offset), value_length = data.u16(offset + 2);
    // A length of at least 6, the size of the header, keeps children_of moving forward, and the
    // limit keeps a child inside its parent.
    if (!length || !value_length || *length < 6 || offset + *length > limit) return std::nullopt;
    Block block;
    block.end = offset + *length;
    std::size_t at = offset + 6;
    while (true) {
        auto unit = data.u16(at);
        if (!unit || at + 2 > block.end) return std::nullopt;
        at += 2;
        if (*unit == 0) break;
        block.key.push_back(static_cast<char16_t>(*unit));
    }
    // Rounding up can put this past the end of a block without a value; children_of then finds
    // nothing there.
    block.value = align4(at);
    block.value_length = *value_length;
    // Right for blocks without a value; for the root, read_product_version adds the value length
    // itself.
    block.children = block.value;
    return block;
}

std::string utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written
        // below as F0 9F 98 80.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The children of a block, in order.
std::vector<Block> children_of(const Bytes& data, std::size_t from, std::size_t end) {
    std::vector<Block> children;
    for (std::size_t at = align4(from); at < end;) {
        auto child = read_block(data, at, end);
        // An unreadable child ends the list, and those read before it are kept.
        if (!child) break;
        at = align4(child->end);
        children.push_back(std::move(*child));
    }
    return children;
}

}  // namespace

std::expected<std::string, std::string> read_product_version(std::span<const std::uint8_t> image) {
    Bytes file(image);
    auto resource = version_resource(file);
    if (!resource) return std::unexpected("it is not a Windows program with a version resource");
    auto root = read_block(*resource, 0, resource->size());
    if (!root || root->key != u"VS_VERSION_INFO")
        return std::unexpected("its version resource cannot be read");
    // The root's value is the fixed file information, in bytes.
    for (const auto& info : children_of(*resource, root->value + root->value_length, root->end)) {
        if (info.key != u"StringFileInfo") continue;
        for (const auto& table : children_of(*resource, info.children, info.end)) {
            for (const auto& text : children_of(*resource, table.children, table.end)) {
                // The first match wins: tables are tried in file order, whatever their language.
                if (text.key != u"ProductVersion") continue;
                std::u16string value;
                // value_length counts UTF-16 units here, hence the step of 2 bytes. "1.2.3" stored
                // with its NUL has length 6: five units are taken and the NUL ends the loop.
                for (std::size_t i = 0; i < text.value_length; ++i) {
                    auto unit = resource->u16(text.value + 2 * i);
                    if (!unit || text.value + 2 * i + 2 > text.end || *unit == 0) break;
                    value.push_back(static_cast<char16_t>(*unit));
                }
                return utf8(value);
            }
        }
    }
    return std::unexpected("its version resource has no ProductVersion");
}

}  // namespace merrowin::release
