// Whether a download that the engine reports as finished received its whole body.
#pragma once
#include <cstdint>
#include <string_view>

namespace merrowin::platform::gtk {

// WebKitGTK has been seen to report a download whose server dropped the connection part-way as
// finished without an error. With a known length (non-zero) and no content encoding (the length
// is then that of the encoded body) the received byte count must match it.
[[nodiscard]] bool received_whole_body(std::uint64_t received, std::uint64_t content_length,
                                       std::string_view content_encoding);

}  // namespace merrowin::platform::gtk
