// The library listing from names alone: card name rules, folder summaries, the cache between runs and the
// removal of our own stale temporaries.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "host/card_folder.hpp"
#include "host/card_names.hpp"
#include "host/library_cache.hpp"
#include "host/library_listing.hpp"

namespace kartello::host {
namespace {
namespace fs = std::filesystem;

// Each row fixes how one name is read. For example, "frfrontont7.png" swaps its one "front" to
// give the partner "frbackont7.png". Removing that "front" once leaves "front7", which does not
// start with a digit, so it has no number. ".jpeg", ".tif" and names without an extension are not
// card files, yet partner_name still answers for them.
TEST(CardNames, NumbersAndSidesAsTheInterfaceReadsThem) {
    struct Case {
        const char* name;
        bool card;
        const char* number;
        bool back;
        const char* partner;
    };
    const Case cases[] = {
        {"KRT-00000007-back.jpg", true, "7", true, "KRT-00000007-front.jpg"},
        {"KRT-00000012-front.jpg", true, "12", false, "KRT-00000012-back.jpg"},
        {"scan_1.jpg", true, "", false, "scan_1.jpg"},  // "scan1" does not start with a digit
        {"KRT-00000000-front.jpg", true, "", false, "KRT-00000000-back.jpg"},
        {"IMG.JPG", true, "", false, "IMG.JPG"},
        {"5.JPG", true, "5", false, "5.JPG"},
        {"12.jpg.jpg", true, "12", false, "12.jpg.jpg"},
        {"3.JPG.jpg", true, "3", false, "3.JPG.jpg"},            // ".JPG" stays; digits still lead
        {"frfrontont7.png", true, "", false, "frbackont7.png"},  // one pass leaves "front7"
        {"old-back-up.png", true, "", true, "old-front-up.png"},
        {"0042_x.tiff", true, "42", false, "0042_x.tiff"},
        {"IMG.jpeg", false, "", false, "IMG.jpeg"},
        {"IMG.tif", false, "", false, "IMG.tif"},
        {"noextension", false, "", false, "noextension"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_card_file_name(c.name), c.card);
        EXPECT_EQ(card_number_digits(c.name), c.number);
        EXPECT_EQ(is_back_name(c.name), c.back);
        EXPECT_EQ(partner_name(c.name), c.partner);
    }
    // Digit strings are compared by value without converting them to integers. The 21-digit number
    // exceeds the 64-bit range (about 1.8e19), and so does the 20-digit one. An empty string ranks
    // below any number, and equal strings are not greater.
    EXPECT_TRUE(number_greater("100", "99"));
    EXPECT_TRUE(number_greater("123456789012345678901", "99999999999999999999"));
    EXPECT_FALSE(number_greater("", "1"));
    EXPECT_TRUE(number_greater("1", ""));
    EXPECT_FALSE(number_greater("7", "7"));
}

// card_number accepts at most eight significant digits. Leading zeros do not count, so
// "000000000042" gives 42, while a 13-digit timestamp or a 9-digit number gives nothing.
// card_file_name zero-pads back to eight digits.
TEST(CardNames, CardNumbersHaveAtMostEightDigits) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> number;
    };
    const Case cases[] = {
        {"KRT-00000007-front.jpg", 7u},
        {"KRT-99999999-back.jpg", 99'999'999u},
        {"000000000042.jpg", 42u},                   // leading zeros are no digits of the number
        {"1704067200000_123456.jpg", std::nullopt},  // a phone photo's timestamp
        {"KRT-100000000-front.jpg", std::nullopt},   // nine digits
        {"scan_1.jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(card_number(c.name), c.number);
    }
    EXPECT_EQ(card_file_name(12, "front"), "KRT-00000012-front.jpg");
    EXPECT_EQ(card_file_name(99'999'999, "back"), "KRT-99999999-back.jpg");
    EXPECT_TRUE(is_card_number_digits("99999999"));
    // A valid digit string has one to eight digits, all digits, and no leading zero, which also
    // rules out "0".
    for (const char* digits : {"", "0", "012", "123456789", "99999999999999999999", "12a"})
        EXPECT_FALSE(is_card_number_digits(digits)) << digits;
}

// A back pairs with its partner front into one card, and every unpaired side counts as a card of
// its own. In {"a-back.jpg", "b-back.jpg", "a-front.jpg", "c.png"}, a-back and a-front make one
// card, and b-back and c.png one each: 3. Two identical backs do not pair with each other.
TEST(CardNames, CountsCardsAsSidesPairInListingOrder) {
    struct Case {
        std::vector<std::string> sides;
        std::size_t cards;
    };
    const Case cases[] = {
        {{}, 0},
        {{"KRT-00000007-back.jpg", "KRT-00000007-front.jpg"}, 1},
        {{"a-back.jpg", "b-back.jpg", "a-front.jpg", "c.png"}, 3},
        {{"a-front.jpg", "a-front.png", "a-back.jpg"}, 2},  // the first front waiting gets the back
        {{"front-back.jpg", "front-front.jpg"}, 1},
        {{"back-front.jpg", "front-front.jpg"}, 1},  // a "back" name: its partner is "front-front.jpg"
        {{"x-back.jpg", "x-back.jpg"}, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(count_cards(c.sides), c.cards) << testing::PrintToString(c.sides);
}

// The wall clock in nanoseconds since the epoch, in the form ListingOptions::clock_ns takes.
std::int64_t real_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class LibraryListingTest : public ::testing::Test {
protected:
    // The library root is base_/Kartello, with the cache file kept outside it. The clock runs 60 s
    // ahead so that every file written during a test looks old enough for its folder to be cached.
    void SetUp() override {
        char pattern[] = "/tmp/kartello-library-XXXXXX";
        base_ = fs::canonical(mkdtemp(pattern));
        root_ = base_ / "Kartello";
        fs::create_directories(root_);
        options_.cache_file = (base_ / "cache/kartello/library-listing.json").string();
        // Everything on disk counts as settled unless a test says otherwise.
        options_.clock_ns = [] { return real_now_ns() + 60'000'000'000; };
    }
    void TearDown() override { fs::remove_all(base_); }

    void file(const std::string& relative) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "x";
    }
    LibrarySummary list() { return list_library(root_.string(), options_); }
    // Throws instead of returning a default, so a missing folder fails the test loudly.
    const FolderSummary& folder(const LibrarySummary& summary, const std::string& name) {
        for (const auto& f : summary.folders)
            if (f.name == name) return f;
        throw std::runtime_error("no folder " + name);
    }
    // Rewrites the cache so that every cached folder claims `cards` cards: shows whether an answer came from it.
    void doctor_cache(std::size_t cards) {
        ListingCache cache = load_listing_cache(options_.cache_file, root_.string());
        // ASSERT here leaves only this helper. The caller goes on, but the test is already marked
        // failed.
        ASSERT_FALSE(cache.empty());
        for (auto& [name, entry] : cache) entry.cards = cards;
        save_listing_cache(options_.cache_file, root_.string(), cache);
    }

    fs::path base_, root_;
    ListingOptions options_;
};

TEST_F(LibraryListingTest, SumsUpFoldersFromTheirNames) {
    // "x.jpg" is a subfolder, so KRT-00000050 inside it is neither counted nor taken as A's
    // highest.
    for (const char* name : {"KRT-00000010-front.jpg", "KRT-00000010-back.jpg", "notes.txt", "IMG.jpeg", "scan_1.jpg",
                             "IMG.JPG", "x.jpg/KRT-00000050-front.jpg"})
        file(std::string("A/") + name);
    fs::create_directories(root_ / "B");
    file("tempscan/KRT-00000099-front.jpg");
    file("loose.jpg");
    fs::create_directory_symlink(root_ / "A", root_ / "Linked");
    file("C/KRT-00000003-front.jpg");
    fs::create_symlink(root_ / "nowhere.jpg", root_ / "C/KRT-00000004-front.jpg");
    fs::create_symlink(root_ / "loose.jpg", root_ / "C/KRT-00000005-back.jpg");
    fs::create_symlink(root_ / "C", root_ / "C/KRT-00000006-front.jpg");  // a link to a folder is a file here
    // Links are counted only when this callback accepts their path. Here that means a link whose
    // target exists.
    options_.link_usable = [](const std::string& path) { return fs::exists(path); };

    const LibrarySummary summary = list();

    // Entries are all top-level names, in sorted order. Only real subfolders other than tempscan
    // get a summary: Linked, a link to a folder, and tempscan are listed but not summarized.
    EXPECT_EQ(summary.entries, (std::vector<std::string>{"A", "B", "C", "Linked", "loose.jpg", "tempscan"}));
    ASSERT_EQ(summary.folders.size(), 3u);
    EXPECT_EQ(summary.folders[0].name, "A");
    EXPECT_EQ(summary.folders[0].cards, 3u);  // KRT-10 both sides, scan_1.jpg, IMG.JPG
    EXPECT_EQ(summary.folders[0].highest, "10");
    EXPECT_EQ(summary.folders[1].name, "B");
    EXPECT_EQ(summary.folders[1].cards, 0u);
    EXPECT_EQ(summary.folders[1].highest, "");
    EXPECT_EQ(summary.folders[2].name, "C");
    EXPECT_EQ(summary.folders[2].cards, 3u);  // 3, 5 (its link works) and 6; 4 leads nowhere
    EXPECT_EQ(summary.folders[2].highest, "6");
    struct stat info;
    ASSERT_EQ(stat((root_ / "A").c_str(), &info), 0);
    // The folder's modification time in milliseconds, with the nanoseconds truncated.
    EXPECT_EQ(summary.folders[0].modified_ms,
              static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000);
}

TEST_F(LibraryListingTest, AnswersUnchangedFoldersFromTheCacheAndRereadsChangedOnes) {
    file("A/KRT-00000001-front.jpg");
    file("B/KRT-00000002-front.jpg");
    file("C/KRT-00000003-front.jpg");
    EXPECT_EQ(folder(list(), "A").cards, 1u);
    doctor_cache(7);
    // After the cache is doctored to 7, an answer of 7 can only have come from the cache.
    EXPECT_EQ(folder(list(), "A").cards, 7u);  // unchanged: from the cache

    // Added, removed and renamed entries, and folders renamed over each other, are read again.
    file("A/KRT-00000009-back.jpg");
    fs::remove(root_ / "B/KRT-00000002-front.jpg");
    fs::rename(root_ / "C", root_ / "Z");
    std::ofstream(root_ / "Z/KRT-00000003-front.jpg") << "touched, longer";
    auto summary = list();
    EXPECT_EQ(folder(summary, "A").cards, 2u);
    EXPECT_EQ(folder(summary, "A").highest, "9");
    EXPECT_EQ(folder(summary, "B").cards, 0u);
    EXPECT_EQ(folder(summary, "Z").cards, 1u);
    doctor_cache(7);
    fs::rename(root_ / "A", root_ / "Old");
    fs::rename(root_ / "Z", root_ / "A");
    // Swapping names by renaming keeps "A" as a name but puts Z's contents under it. The answer 1
    // and highest "3" show that a cached entry is not matched by folder name alone.
    summary = list();
    EXPECT_EQ(folder(summary, "A").cards, 1u);
    EXPECT_EQ(folder(summary, "A").highest, "3");
    EXPECT_EQ(folder(summary, "Old").highest, "9");

    // A damaged cache, or one of another library, is as none.
    std::ofstream(options_.cache_file) << "{\"version\": 1, \"root\": ";
    EXPECT_EQ(folder(list(), "A").cards, 1u);
    doctor_cache(7);
    const std::string cache = options_.cache_file;
    options_.cache_file.clear();
    fs::create_directories(base_ / "Other");
    fs::copy(root_, base_ / "Other", fs::copy_options::recursive);
    options_.cache_file = cache;
    // The cache records the root it was made for, so the copied library in Other does not use it
    // and reads 1, not 7.
    EXPECT_EQ(folder(list_library((base_ / "Other").string(), options_), "A").cards, 1u);
}

TEST_F(LibraryListingTest, NumbersLongerThanACardNumberDoNotMoveTheHighest) {
    file("Phone/1704067200000_123456.jpg");
    file("Phone/KRT-00000004-front.jpg");
    file("Long/KRT-123456789-front.jpg");
    auto summary = list();
    EXPECT_EQ(folder(summary, "Phone").highest, "4");
    // The 13-digit timestamp name is still a card; only its number is refused, so the highest
    // stays "4".
    EXPECT_EQ(folder(summary, "Phone").cards, 2u);  // still listed as cards
    EXPECT_EQ(folder(summary, "Long").highest, "");

    // A cache that claims a number no card can have is not believed: the folder is read again.
    ListingCache cache = load_listing_cache(options_.cache_file, root_.string());
    ASSERT_EQ(cache.count("Phone"), 1u);
    cache["Phone"].highest = "99999999999999999999";
    cache["Long"].highest = "0042";
    save_listing_cache(options_.cache_file, root_.string(), cache);
    // On load, an entry whose highest cannot be a card number is dropped, e.g. a 20-digit value or
    // "0042" with a leading zero.
    EXPECT_EQ(load_listing_cache(options_.cache_file, root_.string()).count("Phone"), 0u);
    summary = list();
    EXPECT_EQ(folder(summary, "Phone").highest, "4");
    EXPECT_EQ(folder(summary, "Long").highest, "");
}

TEST_F(LibraryListingTest, KeepsNoFolderThatChangedJustBeforeTheListing) {
    file("A/KRT-00000001-front.jpg");
    // With the real clock, A's just-written files are too recent, so its summary is not cached.
    options_.clock_ns = real_now_ns;  // A was written just now
    list();
    EXPECT_EQ(load_listing_cache(options_.cache_file, root_.string()).count("A"), 0u);
}

TEST_F(LibraryListingTest, RemovesOurOwnStaleTemporariesOnly) {
    // Only the name form "." + card name + "." + digits + "-" + digits + ".tmp" counts as ours.
    // Each of `others` breaks that form, and `fresh` matches it but is recent.
    const char* ours = "A/.KRT-00000001-front.jpg.123456-0.tmp";
    const char* fresh = "A/.KRT-00000001-front.jpg.99-1.tmp";
    const char* others[] = {"A/.notes.tmp", "A/KRT-00000001-front.jpg.AbC123", "A/.x.12-b.tmp", "A/x.1-2.tmp"};
    file("A/KRT-00000001-front.jpg");
    file(ours);
    file(fresh);
    for (const char* other : others) file(other);
    // The access and modification times are both set to one second after the epoch, far older than
    // any cutoff.
    const struct timespec long_ago[2] = {{1, 0}, {1, 0}};
    for (const char* old : {ours, others[0], others[1], others[2], others[3]})
        ASSERT_EQ(utimensat(AT_FDCWD, (root_ / old).c_str(), long_ago, 0), 0);
    options_.clock_ns = real_now_ns;

    // The temporary files are not counted as cards, so only KRT-00000001 counts.
    EXPECT_EQ(folder(list(), "A").cards, 1u);

    EXPECT_FALSE(fs::exists(root_ / ours));
    EXPECT_TRUE(fs::exists(root_ / fresh));
    for (const char* other : others) EXPECT_TRUE(fs::exists(root_ / other)) << other;
}

TEST_F(LibraryListingTest, ListsOneFoldersCardFilesWithTheirTimesAndSizes) {
    file("A/b-front.jpg");
    std::ofstream(root_ / "A/a-back.PNG") << "12345";
    file("A/notes.txt");
    file("A/x.jpg/KRT-00000050-front.jpg");
    file("elsewhere.tiff");
    std::ofstream(root_ / "elsewhere.tiff") << "123";
    fs::create_symlink(root_ / "elsewhere.tiff", root_ / "A/linked.tiff");
    fs::create_symlink(root_ / "nowhere.jpg", root_ / "A/dangling.jpg");
    fs::create_symlink(root_ / "elsewhere.tiff", root_ / "A/refused.jpg");
    // The second timespec is the modification time, so a-back.PNG reads back as 1700000000 s plus
    // 987 ms.
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ / "A/a-back.PNG").c_str(), times, 0), 0);

    const auto files =
        list_card_files((root_ / "A").string(), [](const std::string& path) { return !path.ends_with("refused.jpg"); });

    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.name);
    // Only card files that lie directly in A are listed, sorted by name, with "a" before "b". The
    // x.jpg folder, notes.txt, the dangling link and the refused link are all left out.
    EXPECT_EQ(names, (std::vector<std::string>{"a-back.PNG", "b-front.jpg", "linked.tiff"}));
    EXPECT_EQ(files[0].size, 5u);
    EXPECT_EQ(files[0].modified_ms, 1700000000987u);
    EXPECT_EQ(files[2].size, 3u);  // what the link leads to
    // A folder that does not exist throws rather than giving an empty list.
    EXPECT_THROW(list_card_files((root_ / "none").string(), {}), std::runtime_error);
}

}  // namespace
}  // namespace kartello::host
