/*
 * Quotes text through the JSON serialiser, whose default error handler would throw on invalid
 * UTF-8.
 */
#include "updater/quote.h"

#include <nlohmann/json.hpp>

namespace merrowin::updater {

std::string quote(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace merrowin::updater
