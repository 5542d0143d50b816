// The basic URL parser of the URL Standard, run in one pass that writes the serialisation
// straight into the URL's string. Path segments are appended as they end, so "." and ".." are
// resolved by trimming the tail of that string.
#include <algorithm>
#include <array>
#include <cstdint>

#include "foundation/url/host.h"
#include "foundation/url/text.h"
#include "foundation/url/url.h"

namespace merrowin::url {

using namespace detail;

// State methods read in_ from pos_, append to out_, record offsets in url_ and return the next
// state to run(). The begin_, end_ and copy_base_ helpers keep those offsets in step with out_.
// Since begin_segment(), begin_query() and begin_fragment() write their own delimiter, a state
// that has seen one in the input steps over it without copying it. An object serves for one run(),
// which moves url_ out.
class Parser {
public:
    Parser(std::string_view input, const Url* base) : in_(input), base_(base) {
        // Most URLs serialise to about their input's length: one allocation for the whole URL.
        out_.reserve(input.size() + 16);
    }

    [[nodiscard]] std::expected<Url, ParseError> run();

private:
    // Done and Failure end the loop in run(); the other values name the method to call next.
    enum class State {
        SchemeStart,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
        Done,
        Failure,
    };

    // Lies outside the 0 to 255 that peek() returns for a byte, so a comparison with a character
    // cannot mistake the end for input.
    static constexpr int END = -1;

    [[nodiscard]] int peek(std::size_t ahead = 0) const noexcept {
        return pos_ + ahead < in_.size() ? static_cast<unsigned char>(in_[pos_ + ahead]) : END;
    }
    // A backslash counts as a slash for special schemes, so the answer depends on write_scheme()
    // having set special_ first.
    [[nodiscard]] bool is_slash(int c) const noexcept { return c == '/' || (special_ && c == '\\'); }
    [[nodiscard]] bool ends_authority(int c) const noexcept {
        return c == END || is_slash(c) || c == '?' || c == '#';
    }
    [[nodiscard]] std::size_t find_authority_end() const noexcept;
    [[nodiscard]] bool base_is_file() const noexcept { return base_ && base_->scheme() == "file"; }
    // Meaningful once end_authority() or copy_base_path() has set path_begin_, and until a query
    // or fragment is begun.
    [[nodiscard]] std::string_view path_so_far() const noexcept {
        return std::string_view(out_).substr(url_.path_begin_);
    }
    [[nodiscard]] bool remaining_starts_with_drive_letter() const noexcept;

    State scheme_start();
    State after_scheme();
    State no_scheme();
    State special_relative_or_authority();
    State path_or_authority();
    State relative();
    State relative_slash();
    State special_authority_slashes();
    State special_authority_ignore_slashes();
    State authority();
    State host();
    State port();
    State file();
    State file_slash();
    State file_host();
    State path_start();
    State path();
    State opaque_path();
    State query();
    State fragment();
    void finish();

    void write_scheme(std::string_view scheme);
    void begin_authority();
    void end_authority();
    State begin_segment();
    void end_segment(bool more);
    void shorten_path();
    State begin_query();
    State begin_fragment();
    void copy_base_authority();
    void copy_base_path();
    void copy_base_query();

    // A view of the caller's text or of parse()'s local storage; either must outlive run().
    std::string_view in_;
    const Url* base_;
    std::size_t pos_ = 0;
    Url url_;
    // Bound to this object's own url_, so a copied Parser would still write into the original's
    // string.
    std::string& out_ = url_.href_;
    bool special_ = false;
    bool file_ = false;
    // Empty when the scheme has no default port; an empty optional differs from every number, so
    // port() then writes whatever port was given.
    std::optional<std::uint16_t> default_port_;
    // Offset in out_ just after the slash that opens the current segment, so segment_begin_ - 1 is
    // that slash.
    std::size_t segment_begin_ = 0;
    std::size_t authority_end_ = 0;  // in the input, once the authority state has found it
};

namespace {

[[nodiscard]] constexpr bool is_scheme_char(char c) noexcept {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
}

[[nodiscard]] constexpr bool is_drive_letter(std::string_view s) noexcept {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// `lower` must already be lower case, as only `s` is folded. Passing both ends makes strings of
// different length unequal.
[[nodiscard]] bool equals_lower(std::string_view s, std::string_view lower) noexcept {
    return std::equal(s.begin(), s.end(), lower.begin(), lower.end(),
                      [](char a, char b) { return to_lower(a) == b; });
}

// Runs on the encoded segment. No encode set holds '%', so "%2e" from the input arrives here
// unchanged.
[[nodiscard]] bool is_single_dot(std::string_view s) noexcept {
    return s == "." || equals_lower(s, "%2e");
}

[[nodiscard]] bool is_double_dot(std::string_view s) noexcept {
    return s == ".." || equals_lower(s, ".%2e") || equals_lower(s, "%2e.") || equals_lower(s, "%2e%2e");
}

// The file path's first segment is a normalised drive letter ("/C:" or "/C:/...").
[[nodiscard]] bool starts_with_normalized_drive(std::string_view path) noexcept {
    return path.size() >= 3 && path[0] == '/' && is_alpha(path[1]) && path[2] == ':' &&
           (path.size() == 3 || path[3] == '/');
}

// Leading and trailing C0 controls and spaces go, as do tabs and newlines anywhere; ill-formed
// UTF-8 becomes U+FFFD first, so that a removed tab never joins two halves of a sequence.
[[nodiscard]] std::string_view prepare(std::string_view input, std::string& storage) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // stripped as if they were controls.
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    auto is_tab_or_newline = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
    auto unusual = [&](char c) { return is_tab_or_newline(c) || static_cast<unsigned char>(c) >= 0x80; };
    // Plain ASCII input without tabs or newlines is returned as a view of the caller's text, with
    // no copy; otherwise the result points into `storage`.
    if (std::none_of(input.begin(), input.end(), unusual)) return input;
    bool valid = valid_utf8_prefix(input) == input.size();
    if (valid) {
        storage.assign(input);
    } else {
        append_utf8_replacing_errors(storage, input);
    }
    std::erase_if(storage, is_tab_or_newline);
    return storage;
}

}  // namespace

std::expected<Url, ParseError> Parser::run() {
    State state = State::SchemeStart;
    while (true) {
        switch (state) {
            case State::SchemeStart: state = scheme_start(); break;
            case State::NoScheme: state = no_scheme(); break;
            case State::SpecialRelativeOrAuthority: state = special_relative_or_authority(); break;
            case State::PathOrAuthority: state = path_or_authority(); break;
            case State::Relative: state = relative(); break;
            case State::RelativeSlash: state = relative_slash(); break;
            case State::SpecialAuthoritySlashes: state = special_authority_slashes(); break;
            case State::SpecialAuthorityIgnoreSlashes: state = special_authority_ignore_slashes(); break;
            case State::Authority: state = authority(); break;
            case State::Host: state = host(); break;
            case State::Port: state = port(); break;
            case State::File: state = file(); break;
            case State::FileSlash: state = file_slash(); break;
            case State::FileHost: state = file_host(); break;
            case State::PathStart: state = path_start(); break;
            case State::Path: state = path(); break;
            case State::OpaquePath: state = opaque_path(); break;
            case State::Query: state = query(); break;
            case State::Fragment: state = fragment(); break;
            // finish() has to complete the offsets before the move. url_ is a member, so without
            // std::move it would be copied.
            case State::Done: finish(); return std::move(url_);
            case State::Failure: return std::unexpected(ParseError::Failure);
        }
    }
}

// The letter must stand alone as a segment: "C|/x" and "C:" qualify, "C:x" does not.
bool Parser::remaining_starts_with_drive_letter() const noexcept {
    auto rest = in_.substr(pos_);
    if (rest.size() < 2 || !is_drive_letter(rest.substr(0, 2))) return false;
    return rest.size() == 2 || rest[2] == '/' || rest[2] == '\\' || rest[2] == '?' || rest[2] == '#';
}

// Replaces the whole of out_, so it may run again only while nothing but a scheme has been
// written. "HTTPS" gives "https:" with scheme_end_ 5, the index of the colon.
void Parser::write_scheme(std::string_view scheme) {
    out_.assign(scheme);
    for (char& c : out_) c = to_lower(c);
    // Points into out_, so it must not be used after the push_back below, which may reallocate.
    std::string_view lower = out_;
    special_ = is_special_scheme(lower);
    file_ = lower == "file";
    default_port_ = default_port(lower);
    url_.scheme_end_ = static_cast<std::uint32_t>(out_.size());
    out_.push_back(':');
}

Parser::State Parser::scheme_start() {
    if (!in_.empty() && is_alpha(in_[0])) {
        // "foo/b:c" stops at the slash, finds no colon there and is treated as having no scheme.
        std::size_t end = 1;
        while (end < in_.size() && is_scheme_char(in_[end])) ++end;
        if (end < in_.size() && in_[end] == ':') {
            write_scheme(in_.substr(0, end));
            pos_ = end + 1;
            return after_scheme();
        }
    }
    pos_ = 0;
    return State::NoScheme;
}

Parser::State Parser::after_scheme() {
    // Tested before the special schemes because file URLs have their own slash, host and drive
    // letter rules, with or without a base.
    if (file_) return State::File;
    if (special_ && base_ && base_->scheme() == url_.scheme()) return State::SpecialRelativeOrAuthority;
    if (special_) return State::SpecialAuthoritySlashes;
    if (peek() == '/') {
        ++pos_;
        return State::PathOrAuthority;
    }
    return State::OpaquePath;
}

Parser::State Parser::no_scheme() {
    // Without a base a scheme is required. An opaque path cannot be resolved against, so such a
    // base accepts nothing but a fragment: "#x" on "mailto:a" gives "mailto:a#x", while empty
    // input fails.
    if (!base_ || (base_->opaque_path_ && peek() != '#')) return State::Failure;
    if (base_->opaque_path_) {
        copy_base_authority();
        copy_base_path();
        copy_base_query();
        url_.opaque_path_ = true;
        ++pos_;
        return begin_fragment();
    }
    return base_is_file() ? State::File : State::Relative;
}

Parser::State Parser::special_relative_or_authority() {
    // With a base of the same scheme, "https:x" is resolved like the relative reference "x"; two
    // slashes are needed to start a new authority.
    if (peek() == '/' && peek(1) == '/') {
        pos_ += 2;
        return State::SpecialAuthorityIgnoreSlashes;
    }
    return State::Relative;
}

Parser::State Parser::path_or_authority() {
    if (peek() == '/') {
        ++pos_;
        return State::Authority;
    }
    // No authority follows, so has_host_ stays false and the path begins right after the scheme's
    // colon.
    end_authority();
    return begin_segment();
}

Parser::State Parser::relative() {
    // Must come before is_slash(), which reads special_; input without a scheme has not set it
    // yet.
    write_scheme(base_->scheme());
    int c = peek();
    if (is_slash(c)) {
        ++pos_;
        return State::RelativeSlash;
    }
    copy_base_authority();
    copy_base_path();
    if (c == '?') {
        ++pos_;
        return begin_query();
    }
    if (c == '#' || c == END) {
        copy_base_query();
        if (c == END) return State::Done;
        ++pos_;
        return begin_fragment();
    }
    shorten_path();
    return begin_segment();
}

Parser::State Parser::relative_slash() {
    int c = peek();
    // A second slash means that the reference brings its own authority, as in "//h/x". After a
    // single slash the base's authority is kept and its path is replaced.
    if (special_ && (c == '/' || c == '\\')) {
        ++pos_;
        return State::SpecialAuthorityIgnoreSlashes;
    }
    if (c == '/') {
        ++pos_;
        return State::Authority;
    }
    copy_base_authority();
    end_authority();
    return begin_segment();
}

Parser::State Parser::special_authority_slashes() {
    if (peek() == '/' && peek(1) == '/') pos_ += 2;
    return State::SpecialAuthorityIgnoreSlashes;
}

Parser::State Parser::special_authority_ignore_slashes() {
    while (peek() == '/' || peek() == '\\') ++pos_;
    return State::Authority;
}

void Parser::begin_authority() {
    out_.append("//");
    auto at = static_cast<std::uint32_t>(out_.size());
    // Starting from one common offset leaves the username, password and host as empty ranges until
    // authority() and host() move the ends.
    url_.username_begin_ = url_.username_end_ = url_.password_end_ = url_.host_begin_ = at;
    url_.has_host_ = true;
}

std::size_t Parser::find_authority_end() const noexcept {
    // Bit 1: ends every authority; bit 2: ends a special URL's authority.
    static constexpr auto DELIMITERS = [] {
        std::array<std::uint8_t, 256> table{};
        table['/'] = table['?'] = table['#'] = 1;
        table['\\'] = 2;
        return table;
    }();
    std::uint8_t mask = special_ ? 3 : 1;
    std::size_t end = pos_;
    while (end < in_.size() && (DELIMITERS[static_cast<unsigned char>(in_[end])] & mask) == 0) ++end;
    return end;
}

// Credentials end at the authority's last '@'; the first ':' before it starts the password.
Parser::State Parser::authority() {
    begin_authority();
    std::size_t end = authority_end_ = find_authority_end();
    // Earlier '@' signs belong to the credentials and are encoded: "a@b@h" has the username
    // "a%40b".
    auto at_sign = in_.substr(pos_, end - pos_).rfind('@');
    if (at_sign != std::string_view::npos) {
        auto credentials = in_.substr(pos_, at_sign);
        auto colon = credentials.find(':');
        // Without a colon the count is npos, and substr() takes the credentials whole as the
        // username.
        append_encoded(out_, credentials.substr(0, colon), USERINFO_SET);
        url_.username_end_ = static_cast<std::uint32_t>(out_.size());
        // An empty password leaves no colon behind: "u:@h" is written as "u@h".
        if (colon != std::string_view::npos && colon + 1 < credentials.size()) {
            out_.push_back(':');
            append_encoded(out_, credentials.substr(colon + 1), USERINFO_SET);
        }
        url_.password_end_ = static_cast<std::uint32_t>(out_.size());
        // Empty credentials, as in "@h" or ":@h", leave no '@' in the output.
        if (url_.password_end_ != url_.username_begin_) out_.push_back('@');
        pos_ += at_sign + 1;
        if (pos_ == end) return State::Failure;
    }
    url_.host_begin_ = static_cast<std::uint32_t>(out_.size());
    return State::Host;
}

// The host ends at the first ':' outside brackets, or with the authority.
Parser::State Parser::host() {
    auto rest = in_.substr(pos_, authority_end_ - pos_);
    std::size_t length = rest.find(':');
    // The colons of an IPv6 address must not end the host: in "[::1]:80" the scan passes the
    // bracketed ones and stops at length 5.
    if (rest.find('[') != std::string_view::npos) {
        bool in_brackets = false;
        for (length = 0; length < rest.size() && (rest[length] != ':' || in_brackets); ++length) {
            if (rest[length] == '[') in_brackets = true;
            if (rest[length] == ']') in_brackets = false;
        }
    }
    // Without a colon, length is npos or the size of `rest`, so this is false. The end is
    // therefore computed from text.size() and not from length.
    bool port_follows = length < rest.size();
    auto text = rest.substr(0, length);
    std::size_t end = pos_ + text.size();
    if (text.empty() && (port_follows || special_)) return State::Failure;
    if (!parse_host(text, special_, out_)) return State::Failure;
    url_.host_end_ = static_cast<std::uint32_t>(out_.size());
    pos_ = port_follows ? end + 1 : end;
    return port_follows ? State::Port : State::PathStart;
}

Parser::State Parser::port() {
    constexpr std::uint32_t MAX_PORT = 65535;
    std::size_t end = pos_;
    std::uint32_t value = 0;
    // Once above 65535 the value stops growing, at 655359 at most, so a long run of digits cannot
    // wrap round to a valid port. The digits are still consumed.
    for (; end < in_.size() && is_digit(in_[end]); ++end)
        if (value <= MAX_PORT) value = value * 10 + static_cast<std::uint32_t>(in_[end] - '0');
    // Something other than the authority's end after the digits, as in "80x", is an error.
    if (!ends_authority(peek(end - pos_))) return State::Failure;
    // "h:" is accepted as having no port. The number is written afresh, which drops leading zeros:
    // "0080" becomes 80.
    if (end > pos_) {
        if (value > MAX_PORT) return State::Failure;
        if (value != default_port_) {
            url_.port_ = static_cast<std::uint16_t>(value);
            out_.push_back(':');
            out_.append(std::to_string(value));
        }
    }
    pos_ = end;
    return State::PathStart;
}

Parser::State Parser::file() {
    // Input without a scheme also arrives here through no_scheme(), so the scheme and the flags
    // that go with it are set in this state.
    write_scheme("file");
    int c = peek();
    if (c == '/' || c == '\\') {
        ++pos_;
        return State::FileSlash;
    }
    if (!base_is_file()) {
        begin_authority();
        url_.host_end_ = url_.host_begin_;
        end_authority();
        return begin_segment();
    }
    copy_base_authority();
    copy_base_path();
    if (c == '?') {
        ++pos_;
        return begin_query();
    }
    if (c == '#') {
        copy_base_query();
        ++pos_;
        return begin_fragment();
    }
    if (c == END) {
        copy_base_query();
        return State::Done;
    }
    // A drive letter replaces the base's path entirely while the base's host is kept; other input
    // replaces just the last segment.
    if (remaining_starts_with_drive_letter()) {
        out_.resize(url_.path_begin_);
    } else {
        shorten_path();
    }
    return begin_segment();
}

Parser::State Parser::file_slash() {
    int c = peek();
    if (c == '/' || c == '\\') {
        ++pos_;
        return State::FileHost;
    }
    if (base_is_file()) {
        // end_authority() sets path_begin_ first, so that a drive copied from the base falls
        // inside the new path.
        copy_base_authority();
        end_authority();
        auto base_path = base_->path();
        if (!remaining_starts_with_drive_letter() && starts_with_normalized_drive(base_path))
            out_.append(base_path.substr(0, 3));
    } else {
        begin_authority();
        url_.host_end_ = url_.host_begin_;
        end_authority();
    }
    return begin_segment();
}

Parser::State Parser::file_host() {
    begin_authority();
    std::size_t end = find_authority_end();
    auto text = in_.substr(pos_, end - pos_);
    pos_ = end;
    if (is_drive_letter(text)) {
        // "file://C:/x": the drive letter is the path's first segment and the host stays empty.
        url_.host_end_ = url_.host_begin_;
        end_authority();
        // The segment is left open with the letter in it. path() then meets the delimiter at pos_
        // and calls end_segment(), which turns "C|" into "C:".
        State next = begin_segment();
        out_.append(text);
        return next;
    }
    if (!text.empty()) {
        if (!parse_host(text, true, out_)) return State::Failure;
        if (std::string_view(out_).substr(url_.host_begin_) == "localhost") out_.resize(url_.host_begin_);
    }
    url_.host_end_ = static_cast<std::uint32_t>(out_.size());
    return State::PathStart;
}

// Fixes where the path begins, so it must run after the last byte of the authority and before the
// first of the path. Without a host the credential and host offsets collapse to the position after
// the scheme's colon.
void Parser::end_authority() {
    if (!url_.has_host_) {
        url_.username_begin_ = url_.username_end_ = url_.password_end_ = url_.scheme_end_ + 1;
        url_.host_begin_ = url_.host_end_ = url_.scheme_end_ + 1;
    }
    url_.authority_end_ = url_.path_begin_ = static_cast<std::uint32_t>(out_.size());
}

Parser::State Parser::path_start() {
    end_authority();
    int c = peek();
    if (special_) {
        if (c == '/' || c == '\\') ++pos_;
        return begin_segment();
    }
    if (c == '?' || c == '#') {
        ++pos_;
        return c == '?' ? begin_query() : begin_fragment();
    }
    if (c == END) return State::Done;
    if (c == '/') ++pos_;
    return begin_segment();
}

Parser::State Parser::begin_segment() {
    out_.push_back('/');
    segment_begin_ = out_.size();
    return State::Path;
}

// "/a/b" becomes "/a" and "/a" becomes empty. A file path that is just a drive, such as "/C:",
// stays, so ".." cannot climb above it. A path that is not empty starts with '/', so rfind() finds
// one.
void Parser::shorten_path() {
    auto path = path_so_far();
    if (file_ && path.size() == 3 && starts_with_normalized_drive(path)) return;
    if (path.empty()) return;
    out_.resize(url_.path_begin_ + path.rfind('/'));
}

// Resolves the segment just written; `more` when a slash follows it.
void Parser::end_segment(bool more) {
    std::string_view segment = std::string_view(out_).substr(segment_begin_);
    if (is_double_dot(segment)) {
        // Removes the ".." with its slash, then the segment before it. "/a/b/.." shrinks to
        // "/a/b", then "/a", and ends as "/a/". When a slash follows, begin_segment() writes it
        // instead.
        out_.resize(segment_begin_ - 1);
        shorten_path();
        if (!more) out_.push_back('/');
    } else if (is_single_dot(segment)) {
        out_.resize(segment_begin_ - 1);
        if (!more) out_.push_back('/');
    } else if (file_ && segment_begin_ - 1 == url_.path_begin_ && is_drive_letter(segment)) {
        // Applies to the first segment of a file path, so "/C|/x" becomes "/C:/x" while "/a/C|"
        // keeps its bar.
        out_[segment_begin_ + 1] = ':';
    }
}

Parser::State Parser::path() {
    while (true) {
        int c = peek();
        if (c == END || is_slash(c) || c == '?' || c == '#') {
            // Must run before the next delimiter is written, because it takes the tail of out_ as
            // the segment.
            end_segment(is_slash(c));
            if (c == END) return State::Done;
            ++pos_;
            if (c == '?') return begin_query();
            if (c == '#') return begin_fragment();
            begin_segment();
            continue;
        }
        // The byte at pos_ is already known not to be a delimiter, so the scan starts after it and
        // the loop advances by at least one byte.
        std::size_t end = pos_ + 1;
        while (end < in_.size() && !is_slash(static_cast<unsigned char>(in_[end])) && in_[end] != '?' &&
               in_[end] != '#')
            ++end;
        append_encoded(out_, in_.substr(pos_, end - pos_), PATH_SET);
        pos_ = end;
    }
}

Parser::State Parser::opaque_path() {
    // An opaque path is kept as text: no slash is added and no dot segments are resolved.
    end_authority();
    url_.opaque_path_ = true;
    while (true) {
        int c = peek();
        if (c == END) return State::Done;
        ++pos_;
        if (c == '?') return begin_query();
        if (c == '#') return begin_fragment();
        if (c == ' ') {
            // A space right before the query or fragment is encoded so that it survives re-parsing.
            int next = peek();
            out_.append(next == '?' || next == '#' ? "%20" : " ");
            continue;
        }
        std::size_t end = pos_;
        while (end < in_.size() && in_[end] != '?' && in_[end] != '#' && in_[end] != ' ') ++end;
        // pos_ has already moved past `c`, so the run starts one byte back and is one byte longer.
        append_encoded(out_, in_.substr(pos_ - 1, end - pos_ + 1), C0_CONTROL_SET);
        pos_ = end;
    }
}

Parser::State Parser::begin_query() {
    // Points at the '?' itself, as fragment_begin_ points at the '#'; copy_base_query() relies on
    // this to copy the mark along with the text.
    url_.query_begin_ = static_cast<std::uint32_t>(out_.size());
    url_.has_query_ = true;
    out_.push_back('?');
    return State::Query;
}

Parser::State Parser::begin_fragment() {
    url_.fragment_begin_ = static_cast<std::uint32_t>(out_.size());
    url_.has_fragment_ = true;
    out_.push_back('#');
    return State::Fragment;
}

Parser::State Parser::query() {
    // Without a '#', find() returns npos, which min() turns into the input's length.
    auto end = std::min(in_.find('#', pos_), in_.size());
    append_encoded(out_, in_.substr(pos_, end - pos_), special_ ? SPECIAL_QUERY_SET : QUERY_SET);
    pos_ = end;
    if (end == in_.size()) return State::Done;
    ++pos_;
    return begin_fragment();
}

Parser::State Parser::fragment() {
    // Takes the rest of the input; a further '#' is in no fragment encode set and stays as it is.
    append_encoded(out_, in_.substr(pos_), FRAGMENT_SET);
    pos_ = in_.size();
    return State::Done;
}

void Parser::copy_base_authority() {
    const Url& b = *base_;
    write_scheme(b.scheme());
    out_.append(b.href_, out_.size(), b.authority_end_ - out_.size());
    url_.username_begin_ = b.username_begin_;
    url_.username_end_ = b.username_end_;
    url_.password_end_ = b.password_end_;
    url_.host_begin_ = b.host_begin_;
    url_.host_end_ = b.host_end_;
    url_.authority_end_ = b.authority_end_;
    url_.has_host_ = b.has_host_;
    url_.port_ = b.port_;
}

void Parser::copy_base_path() {
    // Taken from out_ and not from the base, whose path may sit two bytes further on behind a "/."
    // that finish() inserted.
    url_.path_begin_ = static_cast<std::uint32_t>(out_.size());
    out_.append(base_->path());
}

void Parser::copy_base_query() {
    if (!base_->has_query_) return;
    url_.query_begin_ = static_cast<std::uint32_t>(out_.size());
    url_.has_query_ = true;
    // Ends where the base's fragment begins. finish() sets that offset to the end of the string
    // when there is no fragment, so the range holds in both cases.
    out_.append(base_->href_, base_->query_begin_, base_->fragment_begin_ - base_->query_begin_);
}

// Sets the offsets of absent parts and guards a host-less path that starts with "//".
void Parser::finish() {
    // The fragment comes first because an absent query takes its offset; both then become empty
    // ranges.
    if (!url_.has_fragment_) url_.fragment_begin_ = static_cast<std::uint32_t>(out_.size());
    if (!url_.has_query_) url_.query_begin_ = url_.fragment_begin_;
    auto path = std::string_view(out_).substr(url_.path_begin_, url_.query_begin_ - url_.path_begin_);
    if (!url_.has_host_ && !url_.opaque_path_ && path.starts_with("//")) {
        out_.insert(url_.path_begin_, "/.");
        url_.path_begin_ += 2;
        url_.query_begin_ += 2;
        url_.fragment_begin_ += 2;
    }
}

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
    // Offsets are 32-bit; an input this long is no address anyone navigates to.
    constexpr std::size_t MAX_INPUT = UINT32_MAX / 16;
    // Checked before prepare(), so refused input is neither scanned nor copied.
    if (input.size() > MAX_INPUT) return std::unexpected(ParseError::Failure);
    // Declared here so that the text prepare() may put in it lives until run() has returned.
    std::string storage;
    return Parser(prepare(input, storage), base).run();
}

}  // namespace merrowin::url
