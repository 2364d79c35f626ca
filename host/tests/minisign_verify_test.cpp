// Signatures made by the real minisign tool, checked by our verifier.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/minisign_verify.hpp"
#include "host/update_manifest.hpp"

namespace kartello::host {
namespace {
namespace fs = std::filesystem;

// Binary mode keeps the file's bytes exactly as stored, so packages and signature files reach the
// verifier unchanged.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string base64(const std::string& text) {
    // sodium_base64_ENCODED_LEN counts a trailing NUL, so three input bytes get five places here:
    // four characters and the NUL.
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL, leaving only the base64 characters, e.g. the four from the example above.
    out.resize(out.size() - 1);
    return out;
}

// The tool's output is silenced; a nonzero exit status fails the test and prints the command that
// failed.
void run(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

// Keys and signatures are made once for the whole suite in a shared temporary folder, so every
// test reads the same files through the static helpers.
class MinisignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_GE(sodium_init(), 0);
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/kartello-minisign-XXXXXX";
        dir_ = mkdtemp(pattern);
        const std::string d = dir_.string();
        // 100000 bytes plus "end" gives 100003 bytes, large enough that the file verifier has to
        // read the prehashed form in more than one piece.
        std::ofstream(dir_ / "package.zip", std::ios::binary) << std::string(100000, 'k') << "end";
        // -W makes the key without a password, so no prompt blocks the run; a second pair gives a
        // signature from a key the verifier does not trust.
        run("minisign -G -W -p " + d + "/key.pub -s " + d + "/key.sec");
        run("minisign -G -W -p " + d + "/other.pub -s " + d + "/other.sec");
        // Signs with a trusted comment that a successful prehashed check is expected to return.
        run("minisign -S -s " + d + "/key.sec -t 'kartello 1.1.0' -m " + d + "/package.zip -x " + d + "/prehashed.sig");
        // -l makes the legacy form, which signs the data itself instead of its hash.
        run("minisign -S -l -s " + d + "/key.sec -m " + d + "/package.zip -x " + d + "/legacy.sig");
        run("minisign -S -s " + d + "/other.sec -m " + d + "/package.zip -x " + d + "/other.sig");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Each call reads the package again from disk, so cases can change their copy freely.
    static std::string data() { return read_file(dir_ / "package.zip"); }
    // The whole signature file, base64 encoded, is the form the verifier takes as a setting.
    static std::string signature(const char* name) { return base64(read_file(dir_ / name)); }
    static MinisignPublicKey key() { return parse_minisign_public_key(base64(read_file(dir_ / "key.pub"))); }

    static fs::path dir_;
};
// A non-inline static member needs this one definition outside the class.
fs::path MinisignTest::dir_;

TEST_F(MinisignTest, KeySettingIsTheBase64OfTheKeyFile) {
    const std::string setting = base64(read_file(dir_ / "key.pub"));
    // 152 characters are 38 groups of four, which encode 112 to 114 bytes of key file; the length
    // stays fixed because every minisign public key file has the same layout.
    EXPECT_EQ(setting.size(), 152u);
    // Parsing the base64 setting and the plain file text must give the same key.
    EXPECT_EQ(parse_minisign_public_key(setting).key, parse_minisign_public_key(read_file(dir_ / "key.pub")).key);
}

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignatures) {
    EXPECT_EQ(verify_minisign(data(), signature("prehashed.sig"), key()), "kartello 1.1.0");
    EXPECT_NO_THROW(verify_minisign(data(), signature("legacy.sig"), key()));
    // The unencoded signature text is accepted as well as its base64.
    EXPECT_NO_THROW(verify_minisign(data(), read_file(dir_ / "legacy.sig"), key()));  // the file text itself
    // A file on disk: the prehashed form is read piece by piece (the file is larger than one piece).
    const std::string file = (dir_ / "package.zip").string();
    EXPECT_EQ(verify_minisign_file(file, signature("prehashed.sig"), key()), "kartello 1.1.0");
    EXPECT_NO_THROW(verify_minisign_file(file, signature("legacy.sig"), key()));
}

TEST_F(MinisignTest, RefusesWhatDoesNotMatch) {
    std::string tampered = data();
    // Flips the lowest bit of one byte, turning that 'k' into 'j', so only the contents differ.
    tampered[5000] ^= 1;
    std::string signature_text = read_file(dir_ / "prehashed.sig");
    std::string new_comment = signature_text;
    // "kartello 1.1.0" is 14 characters long; a changed trusted comment must fail the check that
    // covers the comment.
    new_comment.replace(new_comment.find("kartello 1.1.0"), 14, "kartello 9.9.9");
    std::string damaged = signature_text;
    // Position 20 after the first newline lies in the signature line; switching between 'A' and
    // 'B' always changes that character.
    damaged[damaged.find('\n') + 20] = damaged[damaged.find('\n') + 20] == 'A' ? 'B' : 'A';
    struct Case {
        std::string data;
        std::string signature;
        const char* mentions;
    };
    // An empty mention matches any message, since find("") is always 0, so that case only requires
    // a refusal.
    const Case cases[] = {
        {tampered, signature("prehashed.sig"), "does not match its contents"},
        {tampered, signature("legacy.sig"), "does not match its contents"},
        {data() + "x", signature("prehashed.sig"), "does not match its contents"},
        {data(), signature("other.sig"), "different key"},
        {data(), base64(new_comment), "trusted comment"},
        {data(), base64(damaged), ""},
        {data(), "not a signature", "neither"},
        {data(), base64("untrusted comment: x\nAAAA\n"), "not a minisign signature"},
    };
    // The case data is written here with trunc, so the file check sees exactly the same bytes as
    // the in-memory one.
    const std::string file = (dir_ / "case.bin").string();
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.data;
        for (const bool from_file : {false, true}) {
            try {
                if (from_file) verify_minisign_file(file, c.signature, key());
                else verify_minisign(c.data, c.signature, key());
                // Reached only when neither verifier threw, i.e. the case was accepted.
                ADD_FAILURE() << "accepted: " << c.mentions << (from_file ? " (file)" : "");
            } catch (const UpdateError& error) {
                EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
            }
        }
    }
    // A package file that cannot be opened is refused with the same error type.
    EXPECT_THROW(verify_minisign_file((dir_ / "missing").string(), signature("prehashed.sig"), key()), UpdateError);
}

TEST_F(MinisignTest, RefusesKeysThatAreNotMinisignKeys) {
    // Empty text, plain text, a key line too short to hold a key, and a signature file in place of
    // a key must all be refused.
    for (const std::string& text : {std::string(""), std::string("abc"), base64("untrusted comment: x\nRWQ=\n"),
                                    base64(read_file(dir_ / "prehashed.sig"))})
        EXPECT_THROW(parse_minisign_public_key(text), UpdateError) << text;
}

}  // namespace
}  // namespace kartello::host
