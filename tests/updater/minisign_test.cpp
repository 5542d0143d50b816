/*
 * Checks the reading and verifying of minisign keys and signatures, using key pairs and signatures
 * made by the test support and then damaged in one place at a time. A key setting goes through
 * decode_public_key and a signature file through parse_signature, or decode_signature when it is
 * wrapped in Base64. verify then joins both with the pieces of the package. check_signed_version
 * compares the version in the trusted comment with the announced one; it does not verify the
 * signature, so its answer means something only after verify has succeeded.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/test_files.h"
#include "updater/byte_chain.h"

namespace merrowin::updater::minisign {
namespace {

using testing::base64;
using testing::MinisignKey;
using testing::SignOptions;
using testing::TempDir;
using testing::unbase64;

// Only text that ends in a newline counts as a line: "a\nb\n" gives a and b, while "a\nb" gives
// only a.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// The last line gets its end too, so joining the split lines of a file that ends in a newline
// gives the same file back.
std::string join_lines(const std::vector<std::string>& lines, std::string_view end = "\n") {
    std::string text;
    for (const auto& line : lines) text += line + std::string(end);
    return text;
}

// A package larger than one block of the download buffer, so the data arrives in pieces.
class MinisignTest : public ::testing::Test {
protected:
    // The same bytes go to a file, which is what gets signed, and into the chain, which is what
    // gets verified. The pattern begins 0, 221, 187: for i = 1, 7919 >> 3 is 989, whose low byte
    // is 221.
    void SetUp() override {
        std::string bytes(ByteChain::BLOCK_SIZE * 2 + 12345, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
        testing::write_file(package_file_, bytes);
        package_.append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }

    // Runs the whole check and returns the error of the first step that fails: the key, then the
    // signature file, then the verification. Tests can therefore tell from the text which step
    // refused.
    [[nodiscard]] std::expected<void, std::string> verify_with(const MinisignKey& key,
                                                               const std::string& signature_file) {
        auto public_key = decode_public_key(key.pubkey_setting());
        if (!public_key) return std::unexpected(public_key.error());
        auto signature = parse_signature(signature_file);
        if (!signature) return std::unexpected(signature.error());
        return verify(*public_key, *signature, package_.pieces());
    }

    // The keys and the package path are initialised from this directory, so it must stay the first
    // member.
    TempDir dir_;
    MinisignKey key_{dir_.path(), "release"};
    MinisignKey other_key_{dir_.path(), "other"};
    std::filesystem::path package_file_ = dir_.path() / "package.bin";
    ByteChain package_;
};

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignatures) {
    // A legacy signature covers the package itself, a prehashed one its BLAKE2b hash. Both must
    // work on data that arrives in several pieces.
    for (bool legacy : {false, true}) {
        std::string file =
            key_.sign(package_file_, SignOptions{.legacy = legacy, .trusted_comment = std::nullopt});
        auto signature = parse_signature(file);
        ASSERT_TRUE(signature) << signature.error();
        EXPECT_EQ(signature->algorithm, legacy ? Algorithm::Ed25519 : Algorithm::Ed25519Blake2b);
        auto verified = verify_with(key_, file);
        EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
    }
}

TEST_F(MinisignTest, RefusesAPackageAlteredAfterSigning) {
    for (bool legacy : {false, true}) {
        std::string file =
            key_.sign(package_file_, SignOptions{.legacy = legacy, .trusted_comment = std::nullopt});
        ByteChain altered;
        for (auto piece : package_.pieces()) altered.append(piece);
        // One zero byte at the end is the only change. Key and signature still belong together, so
        // the refusal comes from the data.
        altered.append(std::vector<std::uint8_t>{0});
        auto verified =
            verify(*decode_public_key(key_.pubkey_setting()), *parse_signature(file), altered.pieces());
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), VERIFICATION_FAILED);
    }
}

// A signature names its key by an id. The id is compared too, so a foreign key gets its own error
// rather than the general one for a failed verification.
TEST_F(MinisignTest, RefusesASignatureMadeWithAnotherKey) {
    auto verified = verify_with(key_, other_key_.sign(package_file_));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), UNEXPECTED_KEY_ID);
}

TEST_F(MinisignTest, RefusesAnAlteredTrustedComment) {
    auto lines = split_lines(
        key_.sign(package_file_, SignOptions{.legacy = false, .trusted_comment = "version:1.0.0"}));
    ASSERT_EQ(lines.size(), 4u);
    // The package signature in the second line still fits. The fourth line holds a global
    // signature that also covers the trusted comment, and that one no longer matches.
    lines[2] = "trusted comment: version:9.0.0";
    auto verified = verify_with(key_, join_lines(lines));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), VERIFICATION_FAILED);
}

TEST_F(MinisignTest, AcceptsWindowsLineEnds) {
    auto lines = split_lines(key_.sign(package_file_));
    // The carriage returns must be dropped while reading: left in the trusted comment, they would
    // be part of the text that the global signature covers.
    auto verified = verify_with(key_, join_lines(lines, "\r\n"));
    EXPECT_TRUE(verified) << verified.error();
}

TEST_F(MinisignTest, BindsTheSignatureToTheAnnouncedVersion) {
    // The trusted comment consists of fields separated by tabs, and the version is found between
    // two others.
    std::string file = key_.sign(
        package_file_, SignOptions{.legacy = false, .trusted_comment = "timestamp:1\tversion:1.2.0\tfile:x"});
    auto signature = parse_signature(file);
    ASSERT_TRUE(signature);
    // The signature is genuine, so the refusal of 1.3.0 below can come only from the comparison of
    // versions.
    ASSERT_TRUE(verify_with(key_, file));
    EXPECT_TRUE(check_signed_version(*signature, "1.2.0"));
    auto bound = check_signed_version(*signature, "1.3.0");
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(),
              "The update was signed for version 1.2.0 but the update endpoint announced version 1.3.0. The "
              "endpoint "
              "response may have been tampered with to force installing a different release.");
}

TEST(SignedVersion, ComparesSemanticVersionsOrElseText) {
    struct Case {
        const char* trusted_comment;
        const char* announced;
        bool accepted;
    };
    // Without a version field there is nothing to compare and any announced version passes, but an
    // empty field is still a field and is refused. Values that are not semantic versions must
    // match letter for letter, so "nightly" passes against itself.
    const Case cases[] = {
        {"timestamp:1700000000\tfile:app.zip", "1.2.0", true},  // no version field
        {"version:1.2.0", "1.2.0", true},
        {"version:1.2.0-rc.1\tversion:9.9.9", "1.2.0-rc.1", true},  // the first field counts
        {"file:x\tversion:1.2.0", "1.2.1", false},
        {"version:1.2.0+build.7", "1.2.0", false},  // build metadata is part of the version
        {"version:v1.2.0", "1.2.0", false},         // not a semantic version: exact text
        {"version:nightly", "nightly", true},
        {"version:", "1.2.0", false},
        {"versions:2.0.0", "1.2.0", true},  // not the field
    };
    for (const auto& c : cases) {
        // Only the trusted comment is filled in, since no signature bytes are needed for this
        // comparison.
        Signature signature;
        signature.trusted_comment = c.trusted_comment;
        EXPECT_EQ(check_signed_version(signature, c.announced).has_value(), c.accepted)
            << c.trusted_comment << " / " << c.announced;
    }
}

TEST_F(MinisignTest, RefusesASignatureValueThatIsNotBase64) {
    // This is a line of the signature file as it stands, as if the file had been pasted in without
    // encoding it.
    auto signature = decode_signature("untrusted comment: signature from minisign secret key");
    ASSERT_FALSE(signature);
    EXPECT_EQ(signature.error(),
              "the signature \"untrusted comment: signature from minisign secret key\" is not valid Base64: "
              "it must "
              "be the contents of the signature file as a string");
    // The value comes from outside: control characters are escaped and bytes that are not UTF-8
    // replaced, so the text is safe for the log.
    auto odd = decode_signature("line\nbreak \xF0");
    // The newline becomes a backslash and an n. \xF0 opens a four-byte UTF-8 sequence that never
    // follows, so it is replaced by U+FFFD, the bytes EF BF BD.
    ASSERT_FALSE(odd);
    EXPECT_TRUE(odd.error().starts_with("the signature \"line\\nbreak \xEF\xBF\xBD\" is not valid Base64"))
        << odd.error();
    // The Base64 of a real signature file decodes to the same signature.
    std::string file = key_.sign(package_file_);
    auto decoded = decode_signature(base64(file));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->signature, parse_signature(file)->signature);
}

TEST_F(MinisignTest, RefusesMalformedSignatureFiles) {
    std::string file = key_.sign(package_file_);
    auto lines = split_lines(file);
    ASSERT_EQ(lines.size(), 4u);
    // The decoded line has 74 bytes: two for the algorithm, eight for the key id and 64 for the
    // signature. Cutting it to 73 below therefore makes it one byte short.
    std::string signature_bytes = unbase64(lines[1]);
    // Each call starts from a copy of the good lines, so a case has exactly one wrong line.
    auto with_line = [&](std::size_t index, const std::string& line) {
        auto changed = lines;
        changed[index] = line;
        return join_lines(changed);
    };
    struct Case {
        std::string name;
        std::string file;
        std::string_view error;
    };
    // The global signature must have exactly 64 bytes, so 65 are refused. "EX" replaces the two
    // algorithm bytes and keeps the length, so that case gets past the length check and reaches
    // the error for the algorithm.
    const Case cases[] = {
        {"truncated after three lines", join_lines({lines[0], lines[1], lines[2]}), INVALID_ENCODING},
        {"truncated in the middle", file.substr(0, file.size() / 2), INVALID_ENCODING},
        {"a fifth line", file + "extra\n", INVALID_ENCODING},
        {"no untrusted comment", with_line(0, "comment: x"), INVALID_ENCODING},
        {"no trusted comment prefix", with_line(2, "trusted: x"), INVALID_ENCODING},
        {"signature line not Base64", with_line(1, "!!!!"), INVALID_ENCODING},
        {"signature too short", with_line(1, base64(signature_bytes.substr(0, 73))), INVALID_ENCODING},
        {"global signature too long", with_line(3, base64(std::string(65, 'x'))), INVALID_ENCODING},
        {"unknown algorithm", with_line(1, base64("EX" + signature_bytes.substr(2))), UNSUPPORTED_ALGORITHM},
    };
    for (const auto& c : cases) {
        auto signature = parse_signature(c.file);
        ASSERT_FALSE(signature) << c.name;
        EXPECT_EQ(signature.error(), c.error) << c.name;
    }
}

TEST(PublicKey, ReadsTheBuiltInKeyAndRefusesMalformedOnes) {
    EXPECT_TRUE(decode_public_key(config::app_config().updater.pubkey));

    // A key line decodes to 42 bytes: the letters "Ed", an eight-byte key id and the 32-byte key.
    // The setting is Base64 once more, around a comment line and this line.
    std::string key_line = "RWS1+57J5rxqG/lxGHQgJUMyKr7aiQddThvj070/seFlotwVVigeV33t";
    std::string key_bytes = unbase64(key_line);
    struct Case {
        std::string setting;
        std::string_view error;
    };
    // 41 bytes are one too few. "ED" marks prehashed signatures and is not accepted as the
    // algorithm of a key, which must say "Ed".
    const Case cases[] = {
        {"not base64!", INVALID_ENCODING},
        {base64(key_line), INVALID_ENCODING},  // no comment line
        {base64("untrusted comment: k\n" + base64(key_bytes.substr(0, 41)) + "\n"), INVALID_ENCODING},
        {base64("untrusted comment: k\n" + base64("ED" + key_bytes.substr(2)) + "\n"), UNEXPECTED_ALGORITHM},
    };
    for (const auto& c : cases) {
        auto key = decode_public_key(c.setting);
        ASSERT_FALSE(key) << c.setting;
        EXPECT_EQ(key.error(), c.error) << c.setting;
    }
    // The newline after the key line may be missing.
    EXPECT_TRUE(decode_public_key(base64("untrusted comment: k\n" + key_line)));
}

}  // namespace
}  // namespace merrowin::updater::minisign
