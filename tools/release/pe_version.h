// The version a Windows program or installer says it is: the "ProductVersion" text of its version
// resource (VS_VERSIONINFO), read from the file's bytes on any system.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace merrowin::release {

// The first "ProductVersion" text of the version resource, as UTF-8; an error text when the bytes
// are not a PE image or it has no such text.
[[nodiscard]] std::expected<std::string, std::string> read_product_version(
    std::span<const std::uint8_t> image);

}  // namespace merrowin::release
