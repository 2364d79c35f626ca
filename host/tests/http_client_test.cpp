// The updater's transfers against a small HTTP server on 127.0.0.1: a download is streamed into its file under a
// size cap, ends on a stalled line but not on a slow and steady one, and the manifest check ends on its total time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "host/host_config.hpp"
#include "host/http_client.hpp"
#include "host/update_limits.hpp"
#include "host/update_manifest.hpp"

namespace kartello::host {
namespace {
namespace fs = std::filesystem;

void send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Serves one connection at a time with `answer(fd)` after reading the request's head. `release()` lets an
// answer that holds its line open (a stalled server) finish, so that the server can stop.
class LocalServer {
public:
    explicit LocalServer(std::function<void(int fd, LocalServer& server)> answer) : answer_(std::move(answer)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 8);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = accept(listener_, nullptr, nullptr);
                if (fd < 0) return;
                std::string head;
                char c;
                while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
                answer_(fd, *this);
                close(fd);
            }
        });
    }
    ~LocalServer() {
        release();
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    std::string url(const std::string& path = "/package.deb") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Blocks the answering thread until release().
    void hold() {
        std::unique_lock lock(mutex_);
        released_cv_.wait(lock, [this] { return released_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }

private:
    std::function<void(int, LocalServer&)> answer_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
};

std::string body_of(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 7 + i / 251);
    return body;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class HttpDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kartello-download-XXXXXX";
        dir_ = mkdtemp(pattern);
        file_ = (dir_ / "kartello-update.deb").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    std::string file_;
};

TEST_F(HttpDownloadTest, StreamsTheBodyIntoAnOwnerOnlyFileWithProgress) {
    const std::string body = body_of(3 << 20);
    LocalServer server([&](int fd, LocalServer&) {
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    std::size_t progress = 0;
    bool announced = true;
    const auto on_chunk = [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        progress += chunk;
        announced = announced && total == body.size();
    };
    const long status = http_download(server.url(), "application/octet-stream", "test",
                                      HttpLimits{.max_bytes = 4 << 20}, file_, on_chunk);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(read_file(file_), body);
    EXPECT_EQ(progress, body.size());
    EXPECT_TRUE(announced);
    struct stat info {};
    ASSERT_EQ(stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // An existing file is never written through (nor a link followed).
    EXPECT_THROW(http_download(server.url(), "*/*", "test", {}, file_), UpdateError);
    EXPECT_EQ(read_file(file_), body);
}

TEST_F(HttpDownloadTest, SizeCapAndErrorAnswersLeaveNoFile) {
    const std::string body = body_of(100000);
    struct Case {
        const char* name;
        std::string answer;
        std::uint64_t cap;
        long status;  // 0: refused
    };
    const std::string sized = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string unsized = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    const Case cases[] = {
        {"announced size above the cap", sized, body.size() - 1, 0},
        {"unannounced body above the cap", unsized, body.size() - 1, 0},
        {"exactly the cap", unsized, body.size(), 200},
        {"error answer with a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", 1 << 20, 404},
    };
    for (const auto& c : cases) {
        LocalServer server([&](int fd, LocalServer&) { send_all(fd, c.answer); });
        fs::remove(file_);
        try {
            const long status = http_download(server.url(), "*/*", "test", HttpLimits{.max_bytes = c.cap}, file_);
            EXPECT_EQ(status, c.status) << c.name;
            EXPECT_EQ(fs::exists(file_), status == 200) << c.name;
            if (status == 200) {
                EXPECT_EQ(read_file(file_), body) << c.name;
            }
        } catch (const UpdateError& error) {
            EXPECT_EQ(c.status, 0) << c.name << ": " << error.what();
            EXPECT_NE(std::string(error.what()).find("larger than"), std::string::npos) << error.what();
            EXPECT_FALSE(fs::exists(file_)) << c.name;
        }
    }
}

TEST_F(HttpDownloadTest, EndsOnAStalledLineButNotOnASlowSteadyOne) {
    const HttpLimits limits{.low_speed_bytes = 1000, .low_speed_time_s = 1};
    {
        // Answers a little, then holds the line open and sends nothing.
        LocalServer stalled([](int fd, LocalServer& server) {
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(500, 'x'));
            server.hold();
        });
        try {
            http_download(stalled.url(), "*/*", "test", limits, file_);
            ADD_FAILURE() << "a stalled download finished";
        } catch (const UpdateError& error) {
            EXPECT_NE(std::string(error.what()).find("stalled"), std::string::npos) << error.what();
        }
        EXPECT_FALSE(fs::exists(file_));
    }
    // 2000 bytes every 200 ms for 3 s: slow, but above the limit in every second, and longer than the stall
    // that ended the download above.
    const std::string piece(2000, 'y');
    LocalServer steady([&](int fd, LocalServer&) {
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(15 * piece.size()) + "\r\n\r\n");
        for (int i = 0; i < 15; ++i) {
            send_all(fd, piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    EXPECT_EQ(http_download(steady.url(), "*/*", "test", limits, file_), 200);
    EXPECT_EQ(fs::file_size(file_), 15 * piece.size());
}

TEST(HttpGet, TheCheckEndsWithinItsTotalTimeAgainstAServerThatNeverAnswers) {
    // The configured check gives up after 30 s in all; a server that accepts and then says nothing must not keep
    // it waiting longer. The limit is the configuration's, so the wait is shown on the same settings with a total
    // time of a fifth of a second (the test's own time limit in CTest catches a check that waits on).
    ASSERT_EQ(check_limits(host_config().updater).total_timeout_ms, 30000);
    UpdaterConfig quick = host_config().updater;
    quick.check_timeout_ms = 200;
    const HttpLimits limits = check_limits(quick);
    ASSERT_EQ(limits.total_timeout_ms, 200);
    LocalServer silent([](int, LocalServer& server) { server.hold(); });
    try {
        http_get(silent.url("/api"), "application/json", "test", limits);
        ADD_FAILURE() << "a silent server answered";
    } catch (const UpdateError& error) {
        EXPECT_NE(std::string(error.what()).find("timed out"), std::string::npos) << error.what();
    }
}

TEST(HttpGet, TheManifestAnswerIsCapped) {
    const HttpLimits limits = check_limits(host_config().updater);
    LocalServer huge([](int fd, LocalServer&) {
        send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(3 << 20, ' '));
    });
    EXPECT_THROW(http_get(huge.url("/api"), "application/json", "test", limits), UpdateError);
}

}  // namespace
}  // namespace kartello::host
