// Scores the card finders on pages with ground truth, in one table: a simple baseline, get_cards_2 (standard)
// and get_cards_precise (precise), side by side.
//
//   finder_score generate DIR [--seed N]       write the generated page set (page .jpg + truth .json)
//   finder_score generate-artefacts DIR [LID]  write the real-scanner page set (edge bands, flush items, empty
//                                              pages, dust, turns to 90 degrees; cards on the scanned lid LID)
//   finder_score table DIR... [--reps N]       score every page of the folders (each finder in its own process)
//   finder_score table DIR... --outlines-only  only the outlines (recall, precision, IoU), found in this process
//   ... --set NAME=VALUE                       a precise finder parameter (precise_parameters()) for the
//                                              outlines; an unknown name lists them all with their defaults
//
// Per page and finder a child process runs the whole command (decode, find, cut, encode, write) once unmeasured,
// then reports its time (best of --reps) and its peak memory above what the process held before the call (VmHWM,
// reset through /proc/self/clear_refs, with the free heap given back to the system before each call). The floor is
// decoding the page and encoding the precise finder's card files.
//
// The truth is clipped to the page and to the rows the decoder delivers; a card part smaller than the finder's
// minimum (kMinCardPartMm) need not be found, and an outline on it is not counted as a false card.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>
#include "core/reference/cv_files.hpp"
#include <opencv2/imgproc.hpp>

#include "core/card_detection.hpp"
#include "core/card_order.hpp"
#include "core/get_cards.hpp"
#include "core/get_cards_precise.hpp"
#include "core/page_source.hpp"
#include "core/precise_detection.hpp"
#include "core/tests/scan_generator.hpp"

namespace fs = std::filesystem;
using namespace kartello::core;
using testing::Quad;

namespace {

long status_kb(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    }
    return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Quad quad_of(const cv::RotatedRect& r) {
    cv::Point2f p[4];
    r.points(p);
    return {cv::Point2d(p[0]), cv::Point2d(p[1]), cv::Point2d(p[2]), cv::Point2d(p[3])};
}

// The afternoon's baseline: lid colour from the page rim, colour distance, closing, minAreaRect.
std::vector<Quad> baseline_find(const cv::Mat& page) {
    cv::Mat small;
    const double f = 4;
    cv::resize(page, small, cv::Size(), 1 / f, 1 / f, cv::INTER_AREA);
    std::vector<cv::Vec3b> rim;
    for (int x = 0; x < small.cols; ++x) {
        rim.push_back(small.at<cv::Vec3b>(2, x));
        rim.push_back(small.at<cv::Vec3b>(small.rows - 3, x));
    }
    cv::Vec3b lid;
    for (int c = 0; c < 3; ++c) {
        std::vector<int> v;
        for (const auto& p : rim) v.push_back(p[c]);
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        lid[c] = static_cast<std::uint8_t>(v[v.size() / 2]);
    }
    cv::Mat diff;
    cv::absdiff(small, cv::Scalar(lid[0], lid[1], lid[2]), diff);
    cv::Mat grey;
    cv::transform(diff, grey, cv::Matx13f(1, 1, 1));
    cv::Mat mask = grey > 40;
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 9)));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<Quad> out;
    for (const auto& c : contours) {
        if (cv::contourArea(c) < 0.01 * small.total()) continue;
        cv::RotatedRect r = cv::minAreaRect(c);
        r.center = (r.center + cv::Point2f(0.5f, 0.5f)) * static_cast<float>(f);
        r.size = cv::Size2f((r.size.width + 1) * static_cast<float>(f), (r.size.height + 1) * static_cast<float>(f));
        out.push_back(quad_of(r));
    }
    return out;
}

// What get_cards_2 found, as outlines on the page (its own rectangles, moved out of its detection region).
std::vector<Quad> standard_find(const std::string& path) {
    const cv::Mat page = kartello::cvfiles::imread(path, kartello::cvfiles::IMREAD_COLOR);
    if (page.empty() || page.cols < 51 || page.rows < 51) return {};
    cv::Mat grey;
    cv::cvtColor(page.row(20), grey, cv::COLOR_BGR2GRAY);
    const int probe = grey.at<std::uint8_t>(0, 20);
    const cv::Rect region(50, 50, page.cols - 50, page.rows - 50);
    std::vector<cv::RotatedRect> rects = detect_cards(
        page, probe, region, area_limits(static_cast<std::uint32_t>(page.cols), static_cast<std::uint32_t>(page.rows)));
    order_cards(rects);
    std::vector<Quad> out;
    for (cv::RotatedRect r : rects) {
        r.center += cv::Point2f(50.5f, 50.5f);
        r.size += cv::Size2f(1, 1);
        out.push_back(quad_of(r));
    }
    return out;
}

// The precise finder's parameters for this run: the defaults, with the variations of --set (which reach the
// measuring child processes through KARTELLO_PRECISE_SET, "name=value,name=value").
PreciseParameters g_parameters;

bool apply_parameters(const std::string& list) {
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item.empty()) continue;
        const auto eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const auto known = std::find_if(precise_parameters().begin(), precise_parameters().end(),
                                        [&](const PreciseParameter& p) { return name == p.name; });
        if (eq == std::string::npos || known == precise_parameters().end()) {
            std::cerr << "unknown parameter setting \"" << item << "\"; the parameters are:\n";
            for (const PreciseParameter& p : precise_parameters()) {
                std::cerr << "  " << p.name << " (" << p.unit << ") = " << PreciseParameters{}.*(p.value) << "\n";
            }
            return false;
        }
        g_parameters.*(known->value) = std::stod(item.substr(eq + 1));
    }
    return true;
}

std::vector<Quad> precise_find(const std::string& path) {
    const DecodedPage page = read_page(path);
    std::vector<Quad> out;
    for (const CardOutline& c : find_cards_precise(page.bgr.rowRange(0, page.complete_rows), g_parameters)) {
        out.push_back({cv::Point2d(c.corners[0]), cv::Point2d(c.corners[1]), cv::Point2d(c.corners[2]),
                       cv::Point2d(c.corners[3])});
    }
    return out;
}

// One finder on one page, in this (child) process: "ms peak_kb n x y x y x y x y ...".
int measure(const std::string& finder, const std::string& path, int reps) {
    const fs::path out = fs::temp_directory_path() / ("finder_score_" + std::to_string(getpid()));
    fs::create_directories(out);
    std::ostringstream log;
    std::vector<cv::Mat> cards;
    if (finder == "floor") {
        for (const auto& r : get_cards_precise(path, 1, 20, "f", out.string(), log)) {
            cards.push_back(kartello::cvfiles::imread((out / r.name).string(), kartello::cvfiles::IMREAD_COLOR));
        }
    }
    double best = 1e300;
    long peak = 0;
    // One unmeasured run first, for every finder and the floor alike: the application cuts page after page, so
    // the code it runs is resident (about 13 MB of shared library pages the first call faults in). Before each
    // measured run the heap goes back to the system, so that no run reuses memory a previous one left resident.
    for (int i = -1; i < reps; ++i) {
        malloc_trim(0);
        reset_peak();
        const long before = status_kb("VmRSS:");
        const double start = now_ms();
        try {
            if (finder == "standard") {
                get_cards_2(path, 1, 20, "s", out.string(), log);
            } else if (finder == "precise") {
                get_cards_precise(path, 1, 20, "p", out.string(), log);
            } else if (finder == "baseline") {
                const cv::Mat page = kartello::cvfiles::imread(path, kartello::cvfiles::IMREAD_COLOR);
                int n = 0;
                for (const Quad& q : page.empty() ? std::vector<Quad>{} : baseline_find(page)) {
                    const cv::RotatedRect r = cv::minAreaRect(std::vector<cv::Point2f>(q.begin(), q.end()));
                    cv::Mat card;
                    cv::Mat m = cv::getRotationMatrix2D(r.center, r.angle, 1);
                    m.at<double>(0, 2) += r.size.width / 2 - r.center.x;
                    m.at<double>(1, 2) += r.size.height / 2 - r.center.y;
                    cv::warpAffine(page, card, m, r.size);
                    kartello::cvfiles::imwrite((out / ("b" + std::to_string(n++) + ".jpg")).string(), card);
                }
            } else if (finder == "floor") {
                const cv::Mat page = kartello::cvfiles::imread(path, kartello::cvfiles::IMREAD_COLOR);
                for (std::size_t c = 0; c < cards.size(); ++c) {
                    kartello::cvfiles::imwrite((out / ("f" + std::to_string(c) + ".jpg")).string(), cards[c]);
                }
            }
        } catch (const std::exception& e) {
            std::cerr << finder << " " << path << ": " << e.what() << "\n";
        }
        if (i < 0) continue;
        best = std::min(best, now_ms() - start);
        peak = std::max(peak, status_kb("VmHWM:") - before);
    }
    std::vector<Quad> quads;
    try {
        if (finder == "standard") quads = standard_find(path);
        if (finder == "precise") quads = precise_find(path);
        if (finder == "baseline") {
            const cv::Mat page = kartello::cvfiles::imread(path, kartello::cvfiles::IMREAD_COLOR);
            if (!page.empty()) quads = baseline_find(page);
        }
    } catch (const std::exception&) {
    }
    fs::remove_all(out);
    std::cout << std::setprecision(10) << best << " " << peak << " " << quads.size();
    for (const Quad& q : quads) {
        for (const auto& p : q) std::cout << " " << p.x << " " << p.y;
    }
    std::cout << "\n";
    return 0;
}

struct Run {
    double ms = 0;
    long peak_kb = 0;
    std::vector<Quad> quads;
};

Run run_child(const std::string& self, const std::string& finder, const std::string& page, int reps) {
    int fd[2];
    if (pipe(fd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], STDOUT_FILENO);
        close(fd[0]);
        close(fd[1]);
        const std::string r = std::to_string(reps);
        execl(self.c_str(), self.c_str(), "measure", finder.c_str(), page.c_str(), r.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fd[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Run run;
    std::istringstream in(text);
    std::size_t count = 0;
    in >> run.ms >> run.peak_kb >> count;
    for (std::size_t i = 0; i < count; ++i) {
        Quad q;
        for (auto& p : q) in >> p.x >> p.y;
        run.quads.push_back(q);
    }
    return run;
}

struct Truth {
    int width = 0, height = 0, complete_rows = 0, dpi = 0;
    std::vector<Quad> cards;
};

Quad convex(const Quad& q) {
    std::vector<cv::Point2f> pts(q.begin(), q.end()), hull;
    cv::convexHull(pts, hull);
    Quad out = q;
    for (std::size_t i = 0; i < 4 && i < hull.size(); ++i) out[i] = hull[i];
    return out;
}

// Rows that hold decoded data, as the decoder delivers them: the flat fill at the bottom of a cut-off page is no
// page. The generator's own count can differ by up to a JPEG block row, so the decoder is always asked.
int decoded_rows_of(const std::string& path) { return read_page(path).complete_rows; }

Truth read_truth(const fs::path& json_path, const std::string& page_path) {
    std::ifstream in(json_path);
    const nlohmann::json j = nlohmann::json::parse(in);
    Truth t;
    t.width = j.at("W");
    t.height = j.at("H");
    t.dpi = j.contains("dpi") && j["dpi"].is_number() ? j["dpi"].get<int>() : 0;
    try {
        t.complete_rows = decoded_rows_of(page_path);
    } catch (const std::exception&) {
        t.complete_rows = 0;  // nothing decodes: no card to find
    }
    for (const auto& c : j.at("cards")) {
        Quad q;
        for (int i = 0; i < 4; ++i) q[i] = {c.at("corners")[i][0].get<double>(), c.at("corners")[i][1].get<double>()};
        t.cards.push_back(convex(q));
    }
    return t;
}

// Area of a quad within the decoded part of the page.
double decoded_area(const Quad& q, const Truth& t) { return testing::clipped_area(q, t.width, t.complete_rows); }

// A card part that shows less than the finder's minimum (kMinCardPartMm of the card's width) is no card: finding it
// is not required. One that shows a little more than the minimum must be found; in between, either answer is right.
enum class Counts { Card, Either, No };

Counts counts(const Quad& truth, const Truth& t) {
    const double shown = decoded_area(truth, t);
    if (shown <= 0) return Counts::No;
    if (t.dpi <= 0) return Counts::Card;
    const double px_per_mm = t.dpi / 25.4;
    const double minimum = kMinCardPartMm * kCardShortMm * px_per_mm * px_per_mm;
    if (shown >= 1.25 * minimum) return Counts::Card;
    return Counts::Either;
}

struct Score {
    int truths = 0, found = 0, matched = 0, tight = 0, pages = 0;
    double worst = 1;
    double ms = 0;
    double worst_memory = 0;  // peak / decoded page
};

void score_page(const Truth& t, const Run& run, Score& s) {
    std::vector<Quad> truths, optional;
    for (const Quad& q : t.cards) {
        const Counts c = counts(q, t);
        if (c == Counts::Card) truths.push_back(q);
        if (c == Counts::Either) optional.push_back(q);
    }
    std::vector<Quad> found;
    for (const Quad& q : run.quads) found.push_back(convex(q));
    std::vector<bool> used(found.size(), false);
    for (const Quad& truth : truths) {
        double best = 0;
        int at = -1;
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (used[i]) continue;
            const double iou = testing::clipped_iou(truth, found[i], t.width, t.complete_rows);
            if (iou > best) {
                best = iou;
                at = static_cast<int>(i);
            }
        }
        if (at >= 0 && best >= 0.5) {
            used[static_cast<std::size_t>(at)] = true;
            ++s.matched;
            if (best >= 0.97) ++s.tight;
            s.worst = std::min(s.worst, best);
        } else {
            s.worst = 0;
        }
    }
    // An outline on a card part below the minimum is neither a card found nor a false one.
    int neutral = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (used[i]) continue;
        for (const Quad& truth : optional) {
            if (testing::clipped_iou(truth, found[i], t.width, t.complete_rows) >= 0.5) {
                ++neutral;
                break;
            }
        }
    }
    s.found -= neutral;
    s.truths += static_cast<int>(truths.size());
    s.found += static_cast<int>(found.size());
    s.ms += run.ms;
    ++s.pages;
    const double page_kb = t.width * static_cast<double>(t.height) * 3 / 1024;
    s.worst_memory = std::max(s.worst_memory, run.peak_kb / page_kb);
}

// One page, the precise finder's outlines against the truth, drawn on a small copy of the page.
int show(const std::string& path, const std::string& picture) {
    const Truth t = read_truth(fs::path(path).replace_extension(".json"), path);
    const double start = now_ms();
    const std::vector<Quad> found = precise_find(path);
    std::cout << "find " << now_ms() - start << " ms\n";
    cv::Mat page = kartello::cvfiles::imread(path, kartello::cvfiles::IMREAD_COLOR);
    const double f = 1000.0 / std::max(page.cols, page.rows);
    cv::resize(page, page, cv::Size(), f, f, cv::INTER_AREA);
    auto draw = [&](const Quad& q, cv::Scalar colour) {
        std::vector<cv::Point> pts;
        for (const auto& p : q) pts.emplace_back(cv::Point(static_cast<int>(p.x * f), static_cast<int>(p.y * f)));
        cv::polylines(page, pts, true, colour, 1, cv::LINE_AA);
    };
    for (const Quad& q : t.cards) {
        draw(q, {0, 255, 0});
        double best = 0;
        for (const Quad& g : found) best = std::max(best, testing::clipped_iou(q, convex(g), t.width, t.complete_rows));
        std::cout << "truth iou " << best << "\n";
    }
    for (const Quad& q : found) {
        draw(q, {0, 0, 255});
        std::cout << "found";
        for (const auto& p : q) std::cout << " (" << std::lround(p.x) << ", " << std::lround(p.y) << ")";
        std::cout << "\n";
    }
    std::cout << "found " << found.size() << "\n";
    kartello::cvfiles::imwrite(picture, page);
    return 0;
}

int generate(const std::string& dir, unsigned seed, const std::string& scanned_lid) {
    fs::create_directories(dir);
    const auto pages =
        scanned_lid.empty() && seed != 0
            ? testing::benchmark_pages(seed)
            : testing::artefact_pages(seed == 0 ? 7 : seed,
                                      kartello::cvfiles::imread(scanned_lid, kartello::cvfiles::IMREAD_COLOR));
    for (const auto& [name, page] : pages) {
        const testing::ScanFile file = testing::make_scan_file(page);
        std::ofstream((fs::path(dir) / (name + ".jpg")).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        nlohmann::json j;
        j["W"] = page.width;
        j["H"] = page.height;
        j["dpi"] = page.dpi;
        j["complete_rows"] = file.complete_rows;
        j["special"] = nullptr;
        if (page.truncate > 0) j["special"] = "truncated";
        if (page.png) j["special"] = "png named .jpg";
        j["cards"] = nlohmann::json::array();
        for (const Quad& q : file.truth) {
            nlohmann::json corners = nlohmann::json::array();
            for (const auto& p : q) corners.push_back({p.x, p.y});
            j["cards"].push_back({{"corners", corners}});
        }
        std::ofstream((fs::path(dir) / (name + ".json")).string()) << j.dump(1);
        std::cout << name << "\n";
    }
    return 0;
}

// The outlines a finder finds on a page, without running its command (for the accuracy columns alone).
Run outlines_only(const std::string& finder, const std::string& page) {
    Run run;
    try {
        if (finder == "standard") run.quads = standard_find(page);
        if (finder == "precise") run.quads = precise_find(page);
        if (finder == "baseline") {
            const cv::Mat decoded = kartello::cvfiles::imread(page, kartello::cvfiles::IMREAD_COLOR);
            if (!decoded.empty()) run.quads = baseline_find(decoded);
        }
    } catch (const std::exception&) {
    }
    return run;
}

int table(const std::string& self, const std::vector<std::string>& dirs, int reps, bool outlines) {
    const std::vector<std::string> finders = {"baseline", "standard", "precise"};
    // finder -> set -> score; the floor per dpi for the speed ratio.
    std::map<std::string, std::map<std::string, Score>> scores;
    std::map<int, double> floor_ms, precise_ms, standard_ms;
    for (const std::string& dir : dirs) {
        std::vector<fs::path> pages;
        for (const auto& e : fs::directory_iterator(dir)) {
            const auto ext = e.path().extension();
            if ((ext == ".jpg" || ext == ".png") && fs::exists(fs::path(e.path()).replace_extension(".json"))) {
                pages.push_back(e.path());
            }
        }
        std::sort(pages.begin(), pages.end());
        const std::string set = fs::path(dir).filename().string();
        for (const fs::path& page : pages) {
            const Truth truth = read_truth(fs::path(page).replace_extension(".json"), page.string());
            std::cerr << page.filename().string();
            for (const std::string& finder : finders) {
                const Run run =
                    outlines ? outlines_only(finder, page.string()) : run_child(self, finder, page.string(), reps);
                Score page_score;
                score_page(truth, run, page_score);
                score_page(truth, run, scores[finder][set]);
                score_page(truth, run, scores[finder]["all"]);
                std::cerr << "  " << finder << " " << page_score.matched << "/" << page_score.truths << " found "
                          << page_score.found << " worst " << std::setprecision(3) << page_score.worst << " "
                          << std::setprecision(5) << run.ms << "ms";
                if (finder == "precise") precise_ms[truth.dpi] += run.ms;
                if (finder == "standard") standard_ms[truth.dpi] += run.ms;
            }
            if (!outlines) floor_ms[truth.dpi] += run_child(self, "floor", page.string(), reps).ms;
            std::cerr << "\n";
        }
    }
    std::cout << "\n| finder | pages | recall | precision | within IoU 0.97 | worst IoU | ms per page | peak memory / "
                 "page |\n"
              << "|---|---|---|---|---|---|---|---|\n";
    for (const auto& [finder, sets] : scores) {
        for (const auto& [set, s] : sets) {
            std::cout << std::fixed << std::setprecision(3) << "| " << finder << " (" << set << ") | " << s.pages
                      << " | " << (s.truths ? double(s.matched) / s.truths : 1) << " | "
                      << (s.found ? double(s.matched) / s.found : 1) << " | "
                      << (s.truths ? double(s.tight) / s.truths : 1) << " | " << s.worst << " | "
                      << std::setprecision(0) << s.ms / std::max(1, s.pages) << " | " << std::setprecision(2)
                      << s.worst_memory << "x |\n";
        }
    }
    std::cout << "\n| dpi | floor ms (decode + encode) | standard / floor | precise / floor |\n|---|---|---|---|\n";
    for (const auto& [dpi, ms] : floor_ms) {
        std::cout << std::fixed << "| " << dpi << " | " << std::setprecision(0) << ms << " | " << std::setprecision(2)
                  << standard_ms[dpi] / ms << " | " << precise_ms[dpi] / ms << " |\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    std::string sets = std::getenv("KARTELLO_PRECISE_SET") != nullptr ? std::getenv("KARTELLO_PRECISE_SET") : "";
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--set" && i + 1 < argc) {
            sets += std::string(",") + argv[++i];
        } else {
            args.emplace_back(argv[i]);
        }
    }
    if (!apply_parameters(sets)) return 2;
    setenv("KARTELLO_PRECISE_SET", sets.c_str(), 1);
    if (args.size() >= 4 && args[0] == "measure") return measure(args[1], args[2], std::stoi(args[3]));
    if (args.size() >= 3 && args[0] == "show") return show(args[1], args[2]);
    if (args.size() >= 2 && args[0] == "generate") {
        const unsigned seed = args.size() >= 4 && args[2] == "--seed" ? static_cast<unsigned>(std::stoul(args[3])) : 7;
        return generate(args[1], seed, "");
    }
    if (args.size() >= 2 && args[0] == "generate-artefacts") {
        return generate(args[1], 0, args.size() >= 3 ? args[2] : "");
    }
    if (args.size() >= 2 && args[0] == "table") {
        std::vector<std::string> dirs;
        int reps = 1;
        bool outlines = false;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--outlines-only") {
                outlines = true;
            } else if (args[i] == "--reps" && i + 1 < args.size()) {
                reps = std::stoi(args[++i]);
            } else {
                dirs.push_back(args[i]);
            }
        }
        return table(fs::canonical("/proc/self/exe").string(), dirs, reps, outlines);
    }
    std::cerr << "usage: finder_score generate DIR [--seed N] | generate-artefacts DIR [LID] | table DIR... [--reps N] "
                 "[--outlines-only] [--set NAME=VALUE]...\n";
    return 2;
}
