/*
 * Drives the command dispatcher from outside. Each test passes a command name and JSON arguments
 * to dispatch, dispatch_json_text or check_arguments, then compares the exact rejection text, the
 * returned value, or what the command wrote to the given stream. The helpers run and rejection_of
 * parse the argument text and send output into a string stream. That lets a test require that a
 * refused call writes nothing and that check_arguments alone reaches the same verdict as a full
 * dispatch. Cases cover unknown names, missing keys, integer ranges, floats where integers are
 * expected, the order bad keys are reported in, paths holding NUL, and errors raised inside a
 * command.
 */
#include "core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include "core/reference/cv_files.hpp"
#include <sstream>

using kartello::core::check_arguments;
using kartello::core::CropData;
using kartello::core::dispatch;
using kartello::core::dispatch_json_text;
using kartello::core::DispatchResult;
using kartello::core::encode_cards;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The argument text is parsed here with nlohmann::json before dispatching, so malformed text
// throws in the test rather than becoming a rejection; dispatch_json_text covers that path in its
// own test.
DispatchResult run(const std::string& name, const std::string& args_json, std::ostream& out) {
    return dispatch(name, json::parse(args_json), out);
}

// Runs a call that must be refused and returns its rejection text. It also requires that nothing
// reached the output stream and that check_arguments on the same parsed object gives the identical
// text. An accepted check is shown as "(accepted)" so a disagreement prints readably.
std::string rejection_of(const std::string& name, const std::string& args_json) {
    std::ostringstream out;
    const auto result = run(name, args_json, out);
    EXPECT_FALSE(result.ok) << name << " " << args_json;
    EXPECT_EQ(out.str(), "") << "a rejected call must not run its command";
    // Decoding alone must reach the very same verdict.
    EXPECT_EQ(check_arguments(name, json::parse(args_json)).value_or("(accepted)"), result.rejection);
    return result.rejection;
}

}  // namespace

// Exact rejection strings. Names are matched case-sensitively, and an empty name is looked up like
// any other. A non-object such as [] counts as missing every key. Integers are range-checked
// against the named type, so 2147483648 and -2147483649 fail for i32. A number written with a
// fraction or exponent is reported as floating point even when whole, so 12.0 and 1e2 fail for
// u32. 18446744073709551616 is past the unsigned 64-bit range nlohmann keeps, arrives as a double
// and is refused as floating point.
TEST(Dispatcher, RejectionTexts) {
    struct Case {
        std::string name, args, rejection;
    };
    // Shared opening of each crop_image object with both paths valid; each case appends its own
    // keys and the closing brace.
    const std::string crop_prefix = R"({"inputPath":"a.jpg","outputPath":"b.jpg",)";
    const std::vector<Case> cases = {
        {"Get_Cards_2", "{}", "command Get_Cards_2 not found"},
        {"get_cards", "{}", "command get_cards not found"},
        {"", "{}", "command  not found"},
        {"get_cards_2", "{}",
         "invalid args `path` for command `get_cards_2`: command get_cards_2 missing required key path"},
        {"get_cards_2", "[]",
         "invalid args `path` for command `get_cards_2`: command get_cards_2 missing required key path"},
        {"get_cards_2", R"({"path":"p.jpg","margin":"x"})",
         "invalid args `border` for command `get_cards_2`: command get_cards_2 missing required key border"},
        {"get_cards_2", R"({"path":"p.jpg","border":1,"margin":"x"})",
         "invalid args `margin` for command `get_cards_2`: invalid type: string \"x\", expected i32"},
        {"get_cards_2", R"({"path":"p.jpg","border":2147483648})",
         "invalid args `border` for command `get_cards_2`: invalid value: integer `2147483648`, expected i32"},
        {"get_cards_2", R"({"path":"p.jpg","border":-2147483649})",
         "invalid args `border` for command `get_cards_2`: invalid value: integer `-2147483649`, expected i32"},
        {"get_cards_2", R"({"path":null})",
         "invalid args `path` for command `get_cards_2`: invalid type: null, expected a string"},
        {"get_cards_2", R"({"path":5})",
         "invalid args `path` for command `get_cards_2`: invalid type: integer `5`, expected a string"},
        // The precise finder takes the same arguments under the same rules.
        {"get_cards_precise", "{}",
         "invalid args `path` for command `get_cards_precise`: command get_cards_precise missing required key path"},
        {"get_cards_precise", R"({"path":"p.jpg","border":1,"margin":20.0})",
         "invalid args `margin` for command `get_cards_precise`: invalid type: floating point `20.0`, expected i32"},
        {"get_cards_precise", R"({"path":"p.jpg","border":1,"margin":20,"filePrefix":"f"})",
         "invalid args `outPath` for command `get_cards_precise`: command get_cards_precise missing required key "
         "outPath"},
        {"Get_Cards_Precise", "{}", "command Get_Cards_Precise not found"},
        {"crop_image", crop_prefix + R"("x":12.5})",
         "invalid args `x` for command `crop_image`: invalid type: floating point `12.5`, expected u32"},
        {"crop_image", crop_prefix + R"("x":12.0})",
         "invalid args `x` for command `crop_image`: invalid type: floating point `12.0`, expected u32"},
        {"crop_image", crop_prefix + R"("x":1e2})",
         "invalid args `x` for command `crop_image`: invalid type: floating point `100.0`, expected u32"},
        {"crop_image", crop_prefix + R"("x":-1,"y":"bad"})",
         "invalid args `x` for command `crop_image`: invalid value: integer `-1`, expected u32"},
        {"crop_image", crop_prefix + R"("x":4294967296})",
         "invalid args `x` for command `crop_image`: invalid value: integer `4294967296`, expected u32"},
        {"crop_image", crop_prefix + R"("x":true})",
         "invalid args `x` for command `crop_image`: invalid type: boolean `true`, expected u32"},
        {"crop_image", crop_prefix + R"("x":[1]})",
         "invalid args `x` for command `crop_image`: invalid type: sequence, expected u32"},
        {"crop_image", crop_prefix + R"("x":{"v":1}})",
         "invalid args `x` for command `crop_image`: invalid type: map, expected u32"},
        {"crop_image", crop_prefix + R"("x":0,"y":0,"width":1,"height":1,"borderSize":-5})",
         "invalid args `borderSize` for command `crop_image`: invalid value: integer `-5`, expected usize"},
        {"crop_image", crop_prefix + R"("x":0,"y":0,"width":1,"height":1,"borderSize":18446744073709551616})",
         "invalid args `borderSize` for command `crop_image`: invalid type: floating point "
         "`18446744073709552000.0`, expected usize"},
        {"rotate_image", R"({"path":"a.jpg","rotate":0.5e1})",
         "invalid args `rotate` for command `rotate_image`: invalid type: floating point `5.0`, expected usize"},
        {"print_value", R"({"printLabel":"n","printVal":0.001})",
         "invalid args `printVal` for command `print_value`: invalid type: floating point `0.001`, expected u32"},
        {"show_in_folder", R"({"Path":"/tmp"})",
         "invalid args `path` for command `show_in_folder`: command show_in_folder missing required key path"},
    };
    // Each row also gets the silence and check_arguments agreement checks inside rejection_of.
    for (const auto& c : cases) EXPECT_EQ(rejection_of(c.name, c.args), c.rejection) << c.name << " " << c.args;
}

TEST(Dispatcher, NamesTheFirstBadArgumentInTableOrder) {
    // Every argument is bad here; the rejection names the one that comes first in the command's table row,
    // whatever order the object lists them in.
    struct Case {
        std::string name, args, key;
    };
    const std::vector<Case> cases = {
        {"get_cards_2", R"({"outPath":1,"filePrefix":1,"margin":"m","border":"b","path":1})", "path"},
        {"get_cards_2", R"({"outPath":1,"filePrefix":1,"margin":"m","border":"b","path":"p"})", "border"},
        {"get_cards_precise", R"({"outPath":1,"filePrefix":1,"margin":0,"border":0,"path":"p"})", "filePrefix"},
        {"crop_image", R"({"borderSize":-1,"height":-1,"width":-1,"y":-1,"x":-1,"outputPath":1,"inputPath":"a"})",
         "outputPath"},
        {"crop_image", R"({"borderSize":-1,"height":-1,"width":1,"y":1,"x":1,"outputPath":"b","inputPath":"a"})",
         "height"},
        {"rotate_image", R"({"rotate":"r","path":1})", "path"},
        {"add_border_image", R"({"borderSize":-1,"path":"a"})", "borderSize"},
        {"print_value", R"({"printVal":-1,"printLabel":2})", "printLabel"},
    };
    for (const auto& c : cases) {
        const auto rejection = rejection_of(c.name, c.args);
        // rfind with start position 0 can only match at index 0, so this is a prefix test. For
        // example, the second get_cards_2 row has a good path, so border is named even though
        // outPath comes first in the object.
        EXPECT_EQ(rejection.rfind("invalid args `" + c.key + "` for command `" + c.name + "`: ", 0), 0u)
            << c.args << " -> " << rejection;
    }
}

// Boundary values that check_arguments must accept: u32 maximum 4294967295, i32 minimum and
// maximum, the largest unsigned 64-bit value for rotate, zeros for every crop field, and empty
// strings for paths and prefixes. Unknown keys, even nested ones, are ignored, as is the extra "x"
// given to get_cards_precise. Only the check runs, so no command touches the empty paths.
TEST(Dispatcher, AcceptsTheFullRangeOfEachType) {
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"print_value", R"({"printLabel":"","printVal":4294967295})"},
        {"get_cards_2", R"({"path":"","border":-1,"margin":-2147483648,"filePrefix":"","outPath":""})"},
        {"get_cards_2", R"({"path":"","border":2147483647,"margin":0,"filePrefix":"","outPath":""})"},
        {"get_cards_precise", R"({"path":"","border":-1,"margin":-2147483648,"filePrefix":"","outPath":"","x":1})"},
        {"rotate_image", R"({"rotate":18446744073709551615,"path":"x","unknown":[1,{"a":null}]})"},
        {"crop_image", R"({"borderSize":0,"height":0,"width":0,"y":0,"x":0,"outputPath":"b","inputPath":"a"})"},
    };
    for (const auto& [name, args] : accepted) EXPECT_EQ(check_arguments(name, json::parse(args)), std::nullopt) << args;
}

// print_value writes label, " : ", the value and a newline, then answers JSON null. The
// empty-label case shows the separator is written even with nothing before it, and the extra key
// is ignored.
TEST(Dispatcher, PrintValueAnswersNullAfterItsLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"printLabel":"count","printVal":7})", "count : 7\n"},
        {R"({"printLabel":"max","printVal":4294967295,"extra":true})", "max : 4294967295\n"},
        {R"({"printLabel":"","printVal":0})", " : 0\n"},
    };
    for (const auto& [args, line] : cases) {
        std::ostringstream out;
        const auto result = run("print_value", args, out);
        ASSERT_TRUE(result.ok) << result.rejection;
        EXPECT_TRUE(result.value.is_null());
        EXPECT_EQ(result.value.dump(), "null");
        EXPECT_EQ(out.str(), line);
    }
}

// The expected text keeps the field order name, left, top, width, height rather than the sorted
// key order of a plain nlohmann::json object, so this pins the order the consumer sees. Negative
// left and top pass through unchanged, and an empty list encodes as [].
TEST(Dispatcher, CropDataKeepsItsKeyOrder) {
    const std::vector<CropData> cards = {{"front0.jpg", -3, 12, 600, 840}, {"front1.jpg", 700, -1, 2, 1}};
    EXPECT_EQ(encode_cards(cards).dump(), R"([{"name":"front0.jpg","left":-3,"top":12,"width":600,"height":840},)"
                                          R"({"name":"front1.jpg","left":700,"top":-1,"width":2,"height":1}])");
    EXPECT_EQ(encode_cards({}).dump(), "[]");
}

// A page that cannot be read is not a rejection. Both finders resolve with an empty JSON array and
// write one log line beginning "crop step error : " to the stream.
TEST(Dispatcher, UnreadablePageResolvesWithAnEmptyList) {
    for (const char* command : {"get_cards_2", "get_cards_precise"}) {
        std::ostringstream out;
        const auto result = run(
            command, R"({"path":"/nonexistent/page.txt","border":0,"margin":20,"filePrefix":"front","outPath":"/tmp"})",
            out);
        ASSERT_TRUE(result.ok) << command << " " << result.rejection;
        EXPECT_EQ(result.value.dump(), "[]");
        EXPECT_EQ(out.str().rfind("crop step error : ", 0), 0u) << command << " " << out.str();
    }
}

TEST(Dispatcher, FailureInsideACommandBecomesItsRejection) {
    // The process id in the folder name keeps concurrent test processes from sharing one folder.
    const auto dir = fs::temp_directory_path() / ("kartello_dispatch_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto path = (dir / "card.png").string();
    kartello::cvfiles::imwrite(path, cv::Mat(10, 10, CV_8UC3, cv::Scalar(1, 2, 3)));
    std::ostringstream out;
    // The arguments pass every check, but the output name ends in .txt. The error is raised inside
    // the command, and dispatch reports it as ok == false with the command's message, without
    // creating the output file.
    const auto result = run("crop_image",
                            json({{"inputPath", path},
                                  {"outputPath", (dir / "out.txt").string()},
                                  {"x", 0},
                                  {"y", 0},
                                  {"width", 5},
                                  {"height", 5},
                                  {"borderSize", 0}})
                                .dump(),
                            out);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.rejection.find("names no image format"), std::string::npos) << result.rejection;
    EXPECT_FALSE(fs::exists(dir / "out.txt"));
    fs::remove_all(dir);
}

// dispatch_json_text parses the text itself, so truncated JSON yields a rejection mentioning "not
// valid JSON" instead of an exception. The one stream is shared by all three calls, so the final
// comparison also shows the first two wrote nothing.
TEST(Dispatcher, JsonTextEntry) {
    std::ostringstream out;
    auto bad = dispatch_json_text("print_value", R"({"printLabel":"a",)", out);
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.rejection.find("not valid JSON"), std::string::npos) << bad.rejection;
    // The name is looked at before the arguments.
    EXPECT_EQ(dispatch_json_text("nope", "{", out).rejection, "command nope not found");
    auto good = dispatch_json_text("print_value", R"({"printLabel":"a","printVal":1})", out);
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(out.str(), "a : 1\n");
}

// Each path-typed argument of each command gets a string with an embedded NUL. The rejection must
// name that key as an invalid string value expecting a path without NUL characters. The victim
// file must keep its text, showing the refusal happens during argument decoding before any file is
// opened.
TEST(Dispatcher, PathsHoldingNulAreRefusedBeforeAnyFileIsTouched) {
    const auto dir = fs::temp_directory_path() / ("kartello_dispatch_nul_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string card = (dir / "card.png").string();
    const std::string victim = (dir / "victim.txt").string();
    kartello::cvfiles::imwrite(card, cv::Mat(60, 60, CV_8UC3, cv::Scalar(1, 2, 3)));
    { std::ofstream(victim) << "keep me"; }
    // The system calls would stop at the NUL and reach the victim; the extension check sees ".jpg".
    const std::string smuggled = victim + std::string(1, '\0') + ".jpg";
    struct Case {
        std::string name, key;
        json args;
    };
    const std::vector<Case> cases = {
        {"crop_image",
         "outputPath",
         {{"inputPath", card},
          {"outputPath", smuggled},
          {"x", 0},
          {"y", 0},
          {"width", 5},
          {"height", 5},
          {"borderSize", 0}}},
        {"crop_image",
         "inputPath",
         {{"inputPath", smuggled},
          {"outputPath", card},
          {"x", 0},
          {"y", 0},
          {"width", 5},
          {"height", 5},
          {"borderSize", 0}}},
        {"rotate_image", "path", {{"path", smuggled}, {"rotate", 90}}},
        {"add_border_image", "path", {{"path", smuggled}, {"borderSize", 3}}},
        {"get_cards_2",
         "path",
         {{"path", smuggled}, {"border", 0}, {"margin", 20}, {"filePrefix", "front"}, {"outPath", dir.string()}}},
        {"get_cards_2",
         "outPath",
         {{"path", card}, {"border", 0}, {"margin", 20}, {"filePrefix", "front"}, {"outPath", victim + '\0' + "x"}}},
        {"get_cards_precise",
         "path",
         {{"path", smuggled}, {"border", 0}, {"margin", 20}, {"filePrefix", "front"}, {"outPath", dir.string()}}},
        {"get_cards_precise",
         "outPath",
         {{"path", card}, {"border", 0}, {"margin", 20}, {"filePrefix", "front"}, {"outPath", victim + '\0' + "x"}}},
        {"show_in_folder", "path", {{"path", smuggled}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.key);
        const std::string rejection = rejection_of(c.name, c.args.dump());
        EXPECT_EQ(
            rejection.rfind("invalid args `" + c.key + "` for command `" + c.name + "`: invalid value: string ", 0), 0u)
            << rejection;
        EXPECT_NE(rejection.find("expected a path without NUL characters"), std::string::npos) << rejection;
    }
    {
        std::ifstream in(victim);  // closed before the removal: Windows does not remove open files
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    }
    fs::remove_all(dir);
}
