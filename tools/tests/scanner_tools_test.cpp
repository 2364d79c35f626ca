// The scanner tools through the real libsane, with a private SANE configuration: SANE's `test` backend
// and the fixture backend of this test tree, whose pages are solid colours so their order can be checked.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <opencv2/core.hpp>
#include "core/reference/cv_files.hpp"

#include "tools/tests/tool_runner.hpp"

namespace kartello::tools {
namespace {

namespace fs = std::filesystem;
using testing::run_tool;
using testing::ToolRun;

// Page colours in BGR.
const cv::Scalar kRed(0, 0, 255), kBlue(255, 0, 0), kGreen(0, 255, 0), kYellow(0, 255, 255);

// SANE's own test backend as shipped, with room for a letter page.
constexpr const char* kTestBackendConf =
    "number_of_devices 2\nmode Gray\ndepth 8\nhand-scanner false\nthree-pass false\nthree-pass-order RGB\n"
    "resolution_min 1.0\nresolution_max 1200.0\nresolution_quant 1.0\nresolution 50.0\n"
    "test-picture \"Solid black\"\ninvert-endianess false\nread-limit false\nread-limit-size 1\n"
    "read-delay false\nread-delay-duration 1000\nread-status-code \"Default\"\nfuzzy-parameters false\n"
    "ppl-loss 0\nnon-blocking false\nselect-fd false\nenable-test-options false\ngeometry_min 0.0\n"
    "geometry_max 300.0\ngeometry_quant 1.0\ntl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n";

// Each test gets its own SANE setup under a temporary root. A dll.conf enables SANE's test backend
// and the fixture backend, and the fixture backend's device list starts empty and is grown by
// device(). Four solid-colour PNG pages are made for it to serve, and the output folder has a
// space in its name.
class ScannerToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and separate tests apart.
        root_ = fs::temp_directory_path() / ("kartello-sane-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "sane");
        fs::create_directories(root_ / "pages");
        out_ = root_ / "scan out";  // the application's folders may contain spaces
        fs::create_directories(out_);
        fs::create_directories(root_ / "config");
        // dll.conf names the backends libsane loads, one per line, so only these two can report
        // devices.
        std::ofstream(root_ / "sane" / "dll.conf") << "test\nkartellofixture\n";
        std::ofstream(root_ / "sane" / "test.conf") << kTestBackendConf;
        page("red", kRed);
        page("blue", kBlue);
        page("green", kGreen);
        page("yellow", kYellow);
    }
    void TearDown() override { fs::remove_all(root_); }

    // cv::Size is width by height, so the default page is 300 pixels wide and 400 high.
    void page(const std::string& name, const cv::Scalar& colour, cv::Size size = {300, 400}) {
        kartello::cvfiles::imwrite((root_ / "pages" / (name + ".png")).string(), cv::Mat(size, CV_8UC3, colour));
    }

    // Devices in the fixture backend's configuration; `pages` names pages made by page().
    void fixture(const std::string& text) {
        // Append mode lets each device() call add its own section to the same configuration file.
        std::ofstream(root_ / "sane" / "kartellofixture.conf", std::ios::app) << text;
    }
    void device(const std::string& name, const std::string& settings, const std::vector<std::string>& pages) {
        // One section per device: a header with its name, a model line, the caller's settings
        // lines, then one "page <path>" line per page in the order given.
        std::string text = "[device " + name + "]\nmodel Fixture " + name + "\n" + settings;
        for (const auto& p : pages) text += "page " + (root_ / "pages" / (p + ".png")).string() + "\n";
        fixture(text);
    }

    std::map<std::string, std::string> env() const {
        // The fixture backend's folder is put ahead of any library path the test runner inherited,
        // joined with a colon, so libsane can load the fixture backend.
        const char* ld = std::getenv("LD_LIBRARY_PATH");
        // The user's choices come from a configuration folder of the test's own.
        return {{"SANE_CONFIG_DIR", (root_ / "sane").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"LD_LIBRARY_PATH", std::string(KARTELLO_SANE_BACKEND_DIR) + (ld ? std::string(":") + ld : "")}};
    }

    // The prefix check on "test:" gives SANE's test backend a 30 second deadline and other devices
    // 120 seconds.
    ToolRun scan(const std::string& device, const std::function<void(pid_t, const std::string&)>& on_line = {}) {
        return run_tool(KARTELLO_SCANLINE, {"--scan", (out_ / "scan_{}.jpg").string(), "--device", device}, env(),
                        on_line, device.rfind("test:", 0) == 0 ? 30 : 120);
    }

    // The exact stdout line the tool prints for page n, such as "Saving page as <out>/scan_2.jpg".
    std::string saved(int n) const {
        return "Saving page as " + (out_ / ("scan_" + std::to_string(n) + ".jpg")).string();
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The page's mean colour is the fixture colour it was scanned from.
    static bool looks(const std::string& path, const cv::Scalar& colour) {
        const cv::Mat img = kartello::cvfiles::imread(path, kartello::cvfiles::IMREAD_COLOR);
        if (img.empty()) return false;
        const cv::Scalar mean = cv::mean(img);
        for (int c = 0; c < 3; ++c)
            if (std::abs(mean[c] - colour[c]) > 12) return false;
        return true;
    }
    // The JFIF density a page states in dots per inch, 0 for none.
    static unsigned density(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::array<unsigned char, 18> head{};
        in.read(reinterpret_cast<char*>(head.data()), head.size());
        // A short file, another first segment, or a unit other than dots per inch counts as no
        // density.
        if (!in || head[2] != 0xFF || head[3] != 0xE0 || head[13] != 1) return 0;
        // For example, bytes 0x02 0x58 give 2 × 256 + 88 = 600.
        const unsigned x = head[14] << 8 | head[15], y = head[16] << 8 | head[17];
        // Differing X and Y densities are reported as 0, so only a single stated resolution
        // counts.
        return x == y ? x : 0;
    }
    std::string page_path(int n) const { return (out_ / ("scan_" + std::to_string(n) + ".jpg")).string(); }

    fs::path root_, out_;
};

// Covers a device with no sources line and a busy device. The vendor and model settings change the
// listed name.
TEST_F(ScannerToolsTest, ListsEveryDeviceWithItsPaperPath) {
    device("flatbed", "sources Flatbed\n", {"red"});
    device("feeder", "vendor Acme\nsources Flatbed|ADF\n", {"red"});
    device("duplex", "sources Flatbed|ADF Front|ADF Duplex\n", {"red"});
    device("plain", "vendor Kartello\nmodel Kartello Plain\n", {"red"});
    // In use elsewhere: listed all the same, its kind taken from its description.
    device("busy", "type sheetfed scanner\nsources Flatbed|ADF Duplex\nbusy yes\n", {"red"});

    // The lines are sorted before comparing, so the order in which devices are enumerated does not
    // matter.
    ToolRun run = run_tool(KARTELLO_SCANLIST, {"--list"}, env());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::sort(run.lines.begin(), run.lines.end());
    // The busy device is still listed on stdout, and stderr names it as well.
    EXPECT_NE(run.err.find("kartellofixture:busy"), std::string::npos) << run.err;
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "id=kartellofixture:busy,name=Kartello Fixture busy,isfeeder=True,isduplex=False",
                             "id=kartellofixture:duplex,name=Kartello Fixture duplex,isfeeder=True,isduplex=True",
                             "id=kartellofixture:feeder,name=Acme Fixture feeder,isfeeder=True,isduplex=False",
                             "id=kartellofixture:flatbed,name=Kartello Fixture flatbed,isfeeder=False,isduplex=False",
                             "id=kartellofixture:plain,name=Kartello Plain,isfeeder=False,isduplex=False",
                             "id=test:0,name=Noname frontend-tester,isfeeder=True,isduplex=False",
                             "id=test:1,name=Noname frontend-tester,isfeeder=True,isduplex=False",
                         }));
}

TEST_F(ScannerToolsTest, ListsNothingWithoutScanners) {
    // Rewriting dll.conf with the fixture backend alone removes SANE's test devices. With no
    // device() call, the fixture backend has none either.
    std::ofstream(root_ / "sane" / "dll.conf", std::ios::trunc) << "kartellofixture\n";
    ToolRun run = run_tool(KARTELLO_SCANLIST, {"--list"}, env());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.lines.empty());
}

// Each device serves blue then red, yet a flatbed scan yields only the first page. Grey-only
// devices must produce a one-channel file, and the rest a three-channel one.
TEST_F(ScannerToolsTest, FlatbedGivesOneColourPageWhateverTheFrameLayout) {
    struct Case {
        const char* device;
        const char* settings;
        int channels;
    } cases[] = {
        {"rgb", "sources Flatbed\n", 3},
        {"nosource", "", 3},
        {"separate16", "frames separate\ndepth 16\nunknown_length yes\nresolution fixed\n", 3},
        {"grayonly", "modes Gray\nresolution none\n", 1},  // a device without colour scans grey
        {"gray16", "modes Lineart|Gray\ndepth 16\nunknown_length yes\n", 1},
    };
    // All devices are declared before any scan, because the fixture configuration file is only
    // appended to.
    for (const auto& c : cases) device(c.device, c.settings, {"blue", "red"});
    for (const auto& c : cases) {
        // The output folder is emptied for each case, so numbering starts at 1 again.
        fs::remove_all(out_);
        fs::create_directories(out_);
        const ToolRun run = scan(std::string("kartellofixture:") + c.device);
        EXPECT_EQ(run.exit_code, 0) << c.device << ": " << run.err;
        EXPECT_EQ(run.lines, std::vector<std::string>{saved(1)}) << c.device;
        const cv::Mat img = kartello::cvfiles::imread(page_path(1), kartello::cvfiles::IMREAD_UNCHANGED);
        ASSERT_FALSE(img.empty()) << c.device;
        EXPECT_EQ(img.size(), cv::Size(300, 400)) << c.device;
        EXPECT_EQ(img.channels(), c.channels) << c.device;
        if (c.channels == 3) {
            EXPECT_TRUE(looks(page_path(1), kBlue)) << c.device;
        }
        EXPECT_EQ(files(), std::vector<std::string>{"scan_1.jpg"}) << c.device;
    }
}

// Two pages are configured, but the test expects exactly one saved page and no hang.
TEST_F(ScannerToolsTest, ScansOnePageWhenTheFeederCannotBeChosen) {
    // The driver offers a feeder but keeps its glass: one page, not the glass over and over.
    device("stuck", "sources Flatbed|ADF\nsource_settable no\n", {"red", "blue"});
    const ToolRun run = scan("kartellofixture:stuck");
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.lines, std::vector<std::string>{saved(1)});
}

// Numbering continues after the highest existing scan_ page, 7, so the scans give 8 and then 9.
// front0.jpg does not fit the pattern and neither blocks nor shifts the numbering.
TEST_F(ScannerToolsTest, ALaterScanNeverOverwritesAnEarlierPage) {
    device("turns", "turn_file " + (root_ / "turn").string() + "\n", {"red", "blue"});
    std::ofstream(out_ / "scan_7.jpg") << "an earlier page";
    std::ofstream(out_ / "front0.jpg") << "a card";
    ASSERT_EQ(scan("kartellofixture:turns").lines, std::vector<std::string>{saved(8)});
    ASSERT_EQ(scan("kartellofixture:turns").lines, std::vector<std::string>{saved(9)});
    EXPECT_TRUE(looks(page_path(8), kRed));
    EXPECT_TRUE(looks(page_path(9), kBlue));  // the flatbed serves its pages in turn
    std::ifstream earlier(out_ / "scan_7.jpg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier page");
    EXPECT_EQ(files(), (std::vector<std::string>{"front0.jpg", "scan_7.jpg", "scan_8.jpg", "scan_9.jpg"}));
}

// Only files an hour old with the tool's own temporary prefixes are expected to go. The fresh
// .kartello-tmp file and the two foreign names stay even though they are old.
TEST_F(ScannerToolsTest, TemporariesLeftByAKilledScanAreRemovedAtTheNextStart) {
    device("plain", "", {"red"});
    // What a scan killed while saving leaves (today's name and the earlier one), an hour old; and files that are
    // not ours, or so fresh that their writer may still be at work.
    for (const char* name :
         {".kartello-tmp-Ab12Cd", ".kartello-page-x9Y8z7", ".kartello-tmp-Fresh1", "notes.tmp", ".scan_3.jpg.swp"})
        std::ofstream(out_ / name) << "partial page";
    // Backdating by an hour puts these files past the age at which the tool treats a temporary as
    // abandoned.
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {".kartello-tmp-Ab12Cd", ".kartello-page-x9Y8z7", "notes.tmp", ".scan_3.jpg.swp"})
        fs::last_write_time(out_ / name, hour_ago);
    ASSERT_EQ(scan("kartellofixture:plain").lines, std::vector<std::string>{saved(1)});
    EXPECT_EQ(files(),
              (std::vector<std::string>{".kartello-tmp-Fresh1", ".scan_3.jpg.swp", "notes.tmp", "scan_1.jpg"}));
}

// SANE's test backend with its feeder source serves ten pages in one run.
TEST_F(ScannerToolsTest, TestBackendFeederGivesTenPages) {
    ToolRun run = scan("test:0");
    if (run.hung) {
        // SANE's test backend (1.1.1) now and then deadlocks when it cancels its reader thread at the end of a
        // page; scanimage does the same with it. One more run keeps the suite reliable; a second hang fails.
        fs::remove_all(out_);
        fs::create_directories(out_);
        run = scan("test:0");
    }
    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> expected, names;
    for (int n = 1; n <= 10; ++n) {
        expected.push_back(saved(n));
        names.push_back("scan_" + std::to_string(n) + ".jpg");
    }
    EXPECT_EQ(run.lines, expected);
    // Sorted as strings, scan_10.jpg comes before scan_2.jpg, matching the order files() returns.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(files(), names);
    const cv::Mat first = kartello::cvfiles::imread(page_path(1));
    EXPECT_EQ(first.size(), cv::Size(944, 1181));  // 80 x 100 mm at 300 dpi, as the backend rounds it
    EXPECT_EQ(first.channels(), 3);
}

// The chosen settings give each device its own resolution under its SANE id. Four cases fall back
// to 300 dpi: an entry for another device, a resolution given as a string, one out of range, and a
// file that is not JSON. The silent device has no resolution to set, so its page states no
// density.
TEST_F(ScannerToolsTest, ScansAtTheResolutionChosenForTheScannerAndStatesItInThePage) {
    device("listed", "sources Flatbed\n", {"red"});                    // 100, 200, 300 or 600 dpi
    device("ranged", "sources Flatbed\nresolution fixed\n", {"red"});  // anything from 50 to 1200 dpi
    device("silent", "sources Flatbed\nresolution none\n", {"red"});   // tells nothing
    const std::string chosen = R"({"finder":"precise","scanners":{"kartellofixture:listed":{"resolution":600},)"
                               R"("kartellofixture:ranged":{"resolution":450},"kartellofixture:silent":)"
                               R"({"resolution":600},"test:0":{"resolution":600}}})";
    struct Case {
        const char* device;
        std::string settings;
        unsigned density;  // 0: the page states none
    };
    const std::vector<Case> cases = {
        {"listed", chosen, 600},
        {"ranged", chosen, 450},
        {"silent", chosen, 0},
        {"listed", "", 300},  // no file: 300 dpi as ever
        {"listed", R"({"scanners":{"kartellofixture:other":{"resolution":600}}})", 300},
        {"listed", R"({"scanners":{"kartellofixture:listed":{"resolution":"600"}}})", 300},
        {"listed", R"({"scanners":{"kartellofixture:listed":{"resolution":100000}}})", 300},
        {"listed", "{not json", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + c.settings);
        // Removing the settings file first keeps one case's settings from leaking into the next.
        fs::remove(root_ / "config" / "kartello.conf");
        if (!c.settings.empty()) std::ofstream(root_ / "config" / "kartello.conf") << c.settings;
        fs::remove_all(out_);
        fs::create_directories(out_);
        const ToolRun run = scan(std::string("kartellofixture:") + c.device);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        ASSERT_EQ(run.lines, std::vector<std::string>{saved(1)});
        EXPECT_EQ(density(page_path(1)), c.density);
        if (c.density != 0) {
            // When a density is stated, the tool also reports the resolution it used on stderr,
            // for example "at 450 dpi".
            EXPECT_NE(run.err.find("at " + std::to_string(c.density) + " dpi"), std::string::npos) << run.err;
        }
    }

    // SANE's test backend draws its page at the resolution asked for: twice as many pixels each way.
    std::ofstream(root_ / "config" / "kartello.conf") << chosen;
    fs::remove_all(out_);
    fs::create_directories(out_);
    ToolRun run = scan("test:0");
    if (run.hung) {  // the backend's rare deadlock at a page end, as above
        fs::remove_all(out_);
        fs::create_directories(out_);
        run = scan("test:0");
    }
    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const cv::Mat first = kartello::cvfiles::imread(page_path(1));
    // At 300 dpi the page is 944 × 1181. At 600 dpi it is expected to be about twice that, within
    // 2 pixels for the backend's rounding.
    EXPECT_NEAR(first.cols, 2 * 944, 2);
    EXPECT_NEAR(first.rows, 2 * 1181, 2);
    EXPECT_EQ(density(page_path(1)), 600u);
}

// The duplex device takes its four pages in order, as alternating fronts and backs.
TEST_F(ScannerToolsTest, DuplexFeederGivesFrontAndBackAlternately) {
    device("duplex", "sources Flatbed|ADF Front|ADF Duplex\n", {"red", "blue", "green", "yellow"});
    device("simplex", "sources Flatbed|ADF\n", {"green", "yellow", "red"});
    const ToolRun duplex = scan("kartellofixture:duplex");
    EXPECT_EQ(duplex.exit_code, 0) << duplex.err;
    ASSERT_EQ(duplex.lines, (std::vector<std::string>{saved(1), saved(2), saved(3), saved(4)}));
    EXPECT_TRUE(looks(page_path(1), kRed));   // front of the first sheet
    EXPECT_TRUE(looks(page_path(2), kBlue));  // its back
    EXPECT_TRUE(looks(page_path(3), kGreen));
    EXPECT_TRUE(looks(page_path(4), kYellow));

    // The output folder is not cleared, so the simplex run continues at 5. Its pages come out in
    // the configured order: green, yellow, red.
    const ToolRun simplex = scan("kartellofixture:simplex");
    EXPECT_EQ(simplex.exit_code, 0) << simplex.err;
    ASSERT_EQ(simplex.lines, (std::vector<std::string>{saved(5), saved(6), saved(7)}));
    EXPECT_TRUE(looks(page_path(5), kGreen));
    EXPECT_TRUE(looks(page_path(7), kRed));
}

// Each failure case must exit non-zero, with a reason on stderr, after listing exactly the pages
// saved before the failure. With jam_after 2, the first two pages (red, blue) are saved before the
// jam is reported.
TEST_F(ScannerToolsTest, FailuresEndWithAMessageAfterTheSavedPages) {
    device("empty", "sources ADF Front|ADF Duplex\n", {});
    device("jam", "sources Flatbed|ADF\njam_after 2\n", {"red", "blue", "green", "yellow"});
    device("broken", "sources Flatbed\n", {"missing"});
    device("busy", "busy yes\n", {"red"});
    struct Case {
        const char* device;
        size_t pages;
        const char* message;
    } cases[] = {
        {"kartellofixture:empty", 0, "no paper in the feeder"},
        {"kartellofixture:jam", 2, "the paper jammed"},
        {"kartellofixture:broken", 0, "input/output error"},
        {"kartellofixture:nowhere", 0, "cannot open scanner \"kartellofixture:nowhere\""},
        {"kartellofixture:busy", 0, "the scanner is busy"},
    };
    for (const auto& c : cases) {
        fs::remove_all(out_);
        fs::create_directories(out_);
        const ToolRun run = scan(c.device);
        EXPECT_TRUE(run.exited) << c.device;
        EXPECT_NE(run.exit_code, 0) << c.device;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.device << ": " << run.err;
        ASSERT_EQ(run.lines.size(), c.pages) << c.device;
        for (size_t n = 1; n <= c.pages; ++n) EXPECT_EQ(run.lines[n - 1], saved(static_cast<int>(n)));
        // The folder holds exactly the reported pages, so a failure leaves no extra file behind.
        EXPECT_EQ(files().size(), c.pages) << c.device;  // every reported page, and nothing half-written
        if (c.pages == 2) {
            EXPECT_TRUE(looks(page_path(1), kRed));
            EXPECT_TRUE(looks(page_path(2), kBlue));
        }
    }
}

// A 200 × 50 page with a 40 ms line delay takes about 50 × 40 ms = 2 s to read. The signal is sent
// on the first stdout line, which the tool prints after saving page 1, so the tool is still inside
// page 2 when it arrives.
TEST_F(ScannerToolsTest, SigtermCancelsWithoutAPartialPage) {
    page("small", kGreen, {200, 50});
    device("slow", "sources ADF\nline_delay_ms 40\n", {"small", "small", "small"});
    bool signalled = false;
    const ToolRun run = scan("kartellofixture:slow", [&](pid_t pid, const std::string&) {
        if (!signalled) ::kill(pid, SIGTERM);  // while the second page is being read
        signalled = true;
    });
    // exited is true only if the tool ended through its own exit, not by being killed by the
    // signal.
    ASSERT_TRUE(run.exited) << "the tool should end by itself, not die of the signal";
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("cancelled"), std::string::npos) << run.err;
    EXPECT_EQ(run.lines, std::vector<std::string>{saved(1)});
    EXPECT_EQ(files(), std::vector<std::string>{"scan_1.jpg"});
}

// The driver stalls after its first page. The tool must still end before run_tool's 120 second
// deadline once it gets the stop request.
TEST_F(ScannerToolsTest, SigtermEndsTheToolEvenWhenTheDriverIsStuck) {
    device("stuck", "sources ADF\nstall_after 1\n", {"red", "blue"});
    bool signalled = false;
    const ToolRun run = scan("kartellofixture:stuck", [&](pid_t pid, const std::string&) {
        if (!signalled) ::kill(pid, SIGTERM);
        signalled = true;
    });
    EXPECT_FALSE(run.hung) << "a stop request must end the tool within its grace time";
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.lines, std::vector<std::string>{saved(1)});
    EXPECT_EQ(files(), std::vector<std::string>{"scan_1.jpg"});
}

// Each bad command line must exit with status 2, print nothing on stdout and explain itself on
// stderr. The cases are: no arguments, no device, a pattern without {}, a folder that does not
// exist, an empty device, and --list given to the scan tool.
TEST_F(ScannerToolsTest, RejectsCommandLinesItCannotServe) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--scan", (out_ / "scan_{}.jpg").string()},
        {"--scan", (out_ / "scan.jpg").string(), "--device", "test:0"},
        {"--scan", (root_ / "absent" / "scan_{}.jpg").string(), "--device", "test:0"},
        {"--scan", (out_ / "scan_{}.jpg").string(), "--device", ""},
        {"--list"},
    };
    for (const auto& args : bad) {
        const ToolRun run = run_tool(KARTELLO_SCANLINE, args, env());
        EXPECT_EQ(run.exit_code, 2) << (args.empty() ? "" : args.back());
        EXPECT_TRUE(run.lines.empty());
        EXPECT_FALSE(run.err.empty());
    }
    EXPECT_TRUE(files().empty());
    // The listing tool with no arguments is rejected with the same status.
    EXPECT_EQ(run_tool(KARTELLO_SCANLIST, {}, env()).exit_code, 2);
}

}  // namespace
}  // namespace kartello::tools
