#include "platform/net/HttpClient.hpp"
#include "platform/fs/FileError.hpp"
#include "platform/net/SystemError.hpp"
#include "tests/support/HttpTestServer.hpp"
#include "tests/support/TempState.hpp"
#include "tests/support/WaitUntil.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;
using tolvane::testing::HttpTestResponse;
using tolvane::testing::HttpTestServer;
using tolvane::testing::RecordedRequest;
using tolvane::testing::TempState;
using tolvane::testing::waitUntil;

HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

// Runs `call` and returns the URL-loading code of the SystemError it throws.
template <typename Call>
long urlErrorOf(Call&& call) {
    try {
        call();
    } catch (const SystemError& error) {
        EXPECT_EQ(error.domain(), NSURLErrorDomain) << error.description();
        return error.code();
    }
    ADD_FAILURE() << "no error thrown";
    return 0;
}

template <typename Call>
std::chrono::milliseconds elapsed(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class HttpClientTest : public ::testing::Test {
protected:
    TempState state;
    HttpTestServer server;
    HttpClient client;
};

TEST_F(HttpClientTest, ReturnsStatusHeadersAndBodyAndSendsTheRequestAsGiven) {
    HttpTestResponse answer = HttpTestResponse::text(201, "created");
    answer.headers = {{"X-Trace", "a"}, {"x-trace", "b"}, {"ETag", "\"v1\""}};
    server.on("POST", "/items", answer);
    server.on("GET", "/missing", HttpTestResponse::text(404, "nope"));

    HttpRequest request = get(server.url("/items?x=1&y=two"));
    request.method = "POST";
    request.headers.set("Content-Type", "application/json");
    request.setBody(R"({"a":1})");
    const HttpResponse response = client.send(request);

    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(response.bodyText(), "created");
    EXPECT_EQ(response.url, server.url("/items?x=1&y=two"));
    EXPECT_EQ(response.headers.value("etag"), "\"v1\"");
    EXPECT_EQ(response.headers.value("X-TRACE"), "a, b");
    EXPECT_EQ(response.expectedContentLength(), 7);

    const auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].method, "POST");
    EXPECT_EQ(recorded[0].path, "/items");
    EXPECT_EQ(recorded[0].query, "x=1&y=two");
    EXPECT_EQ(recorded[0].body, R"({"a":1})");
    EXPECT_EQ(recorded[0].header("content-type"), "application/json");
    EXPECT_FALSE(recorded[0].header("Expect").has_value());

    // A failure status is a response, not an error.
    const HttpResponse missing = client.send(get(server.url("/missing")));
    EXPECT_EQ(missing.statusCode, 404);
    EXPECT_EQ(missing.bodyText(), "nope");
}

TEST_F(HttpClientTest, FollowsRedirectsWithFreshHeadersOrReturnsThemWhenRefused) {
    HttpTestResponse first = HttpTestResponse::redirect("/middle", 301);
    first.headers.emplace_back("X-Hop", "first");
    server.on("GET", "/start", first);
    server.on("GET", "/middle", HttpTestResponse::redirect(server.url("/end"), 307));
    server.on("GET", "/end", HttpTestResponse::text(200, "done"));

    const HttpResponse followed = client.send(get(server.url("/start")));
    EXPECT_EQ(followed.statusCode, 200);
    EXPECT_EQ(followed.bodyText(), "done");
    EXPECT_EQ(followed.url, server.url("/end"));
    EXPECT_FALSE(followed.headers.contains("X-Hop"));
    EXPECT_FALSE(followed.headers.contains("Location"));
    EXPECT_EQ(server.requestCount(), 3u);

    HttpRequest refused = get(server.url("/start"));
    refused.followRedirects = false;
    const HttpResponse redirect = client.send(refused);
    EXPECT_EQ(redirect.statusCode, 301);
    EXPECT_EQ(redirect.headers.value("Location"), "/middle");
    EXPECT_EQ(redirect.headers.value("X-Hop"), "first");
    EXPECT_EQ(redirect.url, server.url("/start"));
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(HttpClientTest, RedirectStatusDecidesWhetherMethodAndBodyAreKept) {
    struct Case {
        int status;
        const char* method;
        const char* expectedMethod;
        bool bodyKept;
    };
    const Case cases[] = {
        {303, "POST", "GET", false}, {302, "POST", "GET", false}, {301, "POST", "GET", false},
        {307, "POST", "POST", true}, {308, "PUT", "PUT", true},   {303, "PUT", "GET", false},
    };
    server.on("GET", "/target", HttpTestResponse::text(200, "ok"));
    server.on("POST", "/target", HttpTestResponse::text(200, "ok"));
    server.on("PUT", "/target", HttpTestResponse::text(200, "ok"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        server.on(c.method, "/source", HttpTestResponse::redirect("/target", c.status));
        HttpRequest request = get(server.url("/source"));
        request.method = c.method;
        request.headers.set("Content-Type", "text/plain");
        request.setBody("payload");
        EXPECT_EQ(client.send(request).statusCode, 200);

        const RecordedRequest last = server.requests().back();
        EXPECT_EQ(last.method, c.expectedMethod);
        EXPECT_EQ(last.body, c.bodyKept ? "payload" : "");
        EXPECT_EQ(last.header("Content-Type").has_value(), c.bodyKept);
    }
}

TEST_F(HttpClientTest, RefusesURLsAndRedirectsOutsideHttpAndHttps) {
    server.on("GET", "/to-ftp", HttpTestResponse::redirect("ftp://127.0.0.1/file"));
    server.on("GET", "/to-file", HttpTestResponse::redirect("file:///etc/passwd"));
    server.on("GET", "/loop", HttpTestResponse::redirect("/loop"));

    EXPECT_EQ(urlErrorOf([&] { client.send(get(server.url("/to-ftp"))); }), URLErrorCode::unsupportedURL);
    EXPECT_EQ(urlErrorOf([&] { client.send(get(server.url("/to-file"))); }), URLErrorCode::unsupportedURL);
    EXPECT_EQ(urlErrorOf([&] { client.send(get("file:///etc/passwd")); }), URLErrorCode::unsupportedURL);
    EXPECT_EQ(urlErrorOf([&] { client.send(get("gopher://127.0.0.1/")); }), URLErrorCode::unsupportedURL);
    EXPECT_EQ(urlErrorOf([&] { client.send(get("not a url")); }), URLErrorCode::badURL);
    EXPECT_EQ(urlErrorOf([&] { client.send(get("http://")); }), URLErrorCode::badURL);
    EXPECT_EQ(urlErrorOf([&] { client.send(get(server.url("/loop"))); }), URLErrorCode::httpTooManyRedirects);
    EXPECT_EQ(server.requestCount(), 2u + 17u);
}

TEST_F(HttpClientTest, RefusesHeadersAndMethodsThatWouldBreakTheRequestHead) {
    HttpRequest injected = get(server.url("/"));
    injected.headers.set("X-Note", "a\r\nX-Admin: yes");
    EXPECT_EQ(urlErrorOf([&] { client.send(injected); }), URLErrorCode::badURL);

    HttpRequest badName = get(server.url("/"));
    badName.headers.set("Bad Name", "v");
    EXPECT_EQ(urlErrorOf([&] { client.send(badName); }), URLErrorCode::badURL);

    HttpRequest badMethod = get(server.url("/"));
    badMethod.method = "GET /other HTTP/1.1\r\n";
    EXPECT_EQ(urlErrorOf([&] { client.send(badMethod); }), URLErrorCode::badURL);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpClientTest, CredentialHeadersStayWithTheirOrigin) {
    HttpTestServer other;
    other.on("GET", "/landing", HttpTestResponse::text(200, "other"));
    server.on("GET", "/landing", HttpTestResponse::text(200, "same"));
    server.on("GET", "/away", HttpTestResponse::redirect(other.url("/landing")));
    server.on("GET", "/here", HttpTestResponse::redirect("/landing"));
    // Same host and scheme but another port is another origin.
    server.on("GET", "/back", HttpTestResponse::redirect(other.url("/bounce")));
    other.on("GET", "/bounce", HttpTestResponse::redirect(server.url("/landing")));

    auto request = [&](const std::string& path) {
        HttpRequest r = get(server.url(path));
        r.headers.set("Authorization", "Bearer secret");
        r.headers.set("x-api-key", "key-1");
        r.headers.set("Cookie", "session=1");
        r.headers.set("X-Custom-Token", "tok");
        r.headers.set("Accept", "text/plain");
        r.credentialHeaders = {"x-custom-token"};
        return r;
    };
    const char* credentials[] = {"Authorization", "x-api-key", "Cookie", "X-Custom-Token"};

    EXPECT_EQ(client.send(request("/here")).bodyText(), "same");
    const RecordedRequest sameOrigin = server.requests().back();
    EXPECT_EQ(sameOrigin.path, "/landing");
    for (const char* name : credentials) EXPECT_TRUE(sameOrigin.header(name).has_value()) << name;

    EXPECT_EQ(client.send(request("/away")).bodyText(), "other");
    const RecordedRequest crossOrigin = other.requests().back();
    for (const char* name : credentials) EXPECT_FALSE(crossOrigin.header(name).has_value()) << name;
    EXPECT_EQ(crossOrigin.header("Accept"), "text/plain");

    // Once dropped, credentials do not come back on the way home.
    EXPECT_EQ(client.send(request("/back")).bodyText(), "same");
    const RecordedRequest returned = server.requests().back();
    EXPECT_EQ(returned.path, "/landing");
    for (const char* name : credentials) EXPECT_FALSE(returned.header(name).has_value()) << name;
}

TEST_F(HttpClientTest, IdleTimeoutEndsAStalledBody) {
    HttpTestResponse stalled = HttpTestResponse::text(200, std::string(1000, 'x'));
    stalled.stallAfter = 100;
    server.on("GET", "/stall", stalled);

    HttpRequest request = get(server.url("/stall"));
    request.idleTimeout = 1s;
    std::size_t received = 0;
    HttpStreamHandler handler;
    handler.onData = [&](std::span<const std::uint8_t> chunk) {
        received += chunk.size();
        return HttpStreamAction::proceed;
    };
    const auto took = elapsed([&] {
        EXPECT_EQ(urlErrorOf([&] { client.stream(request, handler); }), URLErrorCode::timedOut);
    });
    EXPECT_EQ(received, 100u);
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 8s);
}

TEST_F(HttpClientTest, IdleTimeoutAllowsSlowButSteadyBodiesAndTotalTimeoutDoesNot) {
    HttpTestResponse trickle = HttpTestResponse::text(200, std::string(12, 'x'));
    trickle.trickleChunk = 2;
    trickle.tricklePause = 200ms;
    server.on("GET", "/trickle", trickle);

    HttpRequest steady = get(server.url("/trickle"));
    steady.idleTimeout = 1s;
    EXPECT_EQ(client.send(steady).bodyText(), std::string(12, 'x'));

    HttpRequest bounded = get(server.url("/trickle"));
    bounded.idleTimeout = 1s;
    bounded.timeout = 500ms;
    const auto took = elapsed([&] { EXPECT_EQ(urlErrorOf([&] { client.send(bounded); }), URLErrorCode::timedOut); });
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 5s);

    // The total limit also covers waiting for the headers.
    HttpTestResponse silent;
    silent.neverAnswer = true;
    server.on("GET", "/silent", silent);
    HttpRequest waiting = get(server.url("/silent"));
    waiting.timeout = 300ms;
    EXPECT_EQ(urlErrorOf([&] { client.send(waiting); }), URLErrorCode::timedOut);
}

TEST_F(HttpClientTest, StopTokenCancelsMidBodyAndBeforeStart) {
    HttpTestResponse stalled = HttpTestResponse::text(200, std::string(1000, 'x'));
    stalled.stallAfter = 10;
    server.on("GET", "/stall", stalled);

    std::stop_source source;
    std::atomic<std::size_t> received{0};
    HttpStreamHandler handler;
    handler.onData = [&](std::span<const std::uint8_t> chunk) {
        received += chunk.size();
        return HttpStreamAction::proceed;
    };
    auto call = std::async(std::launch::async, [&] { client.stream(get(server.url("/stall")), handler, source.get_token()); });
    ASSERT_TRUE(waitUntil([&] { return received.load() == 10; }));
    const auto took = elapsed([&] {
        source.request_stop();
        EXPECT_THROW(call.get(), tolvane::CancellationError);
    });
    EXPECT_LT(took, 2s);

    std::stop_source early;
    early.request_stop();
    EXPECT_THROW(client.send(get(server.url("/stall")), early.get_token()), tolvane::CancellationError);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(HttpClientTest, StreamsHeadersFirstThenChunksAndCanAbort) {
    HttpTestResponse trickle = HttpTestResponse::text(200, "abcdefghij");
    trickle.trickleChunk = 3;
    trickle.tricklePause = 20ms;
    trickle.chunked = true;
    trickle.headers = {{"Content-Type", "text/event-stream"}};
    server.on("GET", "/events", trickle);

    std::vector<std::string> events;
    HttpStreamHandler handler;
    handler.onResponse = [&](const HttpResponse& response) {
        EXPECT_TRUE(response.body.empty());
        events.push_back("headers " + std::to_string(response.statusCode) + " " +
                         response.headers.value("content-type").value_or(""));
        return HttpStreamAction::proceed;
    };
    handler.onData = [&](std::span<const std::uint8_t> chunk) {
        events.emplace_back(chunk.begin(), chunk.end());
        return HttpStreamAction::proceed;
    };
    const HttpResponse response = client.stream(get(server.url("/events")), handler);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(response.body.empty());
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), "headers 200 text/event-stream");
    std::string joined;
    for (std::size_t i = 1; i < events.size(); ++i) joined += events[i];
    EXPECT_EQ(joined, "abcdefghij");

    // Abort from the body handler: cancelled (−999), no more chunks.
    int chunks = 0;
    HttpStreamHandler aborting;
    aborting.onData = [&](std::span<const std::uint8_t>) {
        ++chunks;
        return HttpStreamAction::abort;
    };
    EXPECT_EQ(urlErrorOf([&] { client.stream(get(server.url("/events")), aborting); }), URLErrorCode::cancelled);
    EXPECT_EQ(chunks, 1);

    // Abort from the header handler, and an exception from a handler, which
    // reaches the caller unchanged.
    HttpStreamHandler refusing;
    refusing.onResponse = [](const HttpResponse&) { return HttpStreamAction::abort; };
    EXPECT_EQ(urlErrorOf([&] { client.stream(get(server.url("/events")), refusing); }), URLErrorCode::cancelled);

    HttpStreamHandler throwing;
    throwing.onData = [](std::span<const std::uint8_t>) -> HttpStreamAction { throw std::runtime_error("disk full"); };
    EXPECT_THROW(client.stream(get(server.url("/events")), throwing), std::runtime_error);
}

TEST_F(HttpClientTest, DownloadsToFileWithProgressAndLeavesNothingBehindOnFailure) {
    const auto folder = state.root() / "downloads";
    std::filesystem::create_directories(folder);
    const auto destination = folder / "model.bin";
    std::ofstream(destination) << "old contents";

    std::string payload(300000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
    HttpTestResponse file = HttpTestResponse::text(200, payload);
    file.trickleChunk = 64 * 1024;
    server.on("GET", "/file", file);

    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    const HttpResponse response = client.download(get(server.url("/file")), destination,
                                                  [&](std::int64_t written, std::int64_t expected) {
                                                      progress.emplace_back(written, expected);
                                                  });
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(readFile(destination), payload);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), std::make_pair(std::int64_t(300000), std::int64_t(300000)));
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"model.bin"});

    // The connection drops part-way: the error is a lost connection, the old
    // file stays and no partial file is left.
    HttpTestResponse cut = HttpTestResponse::text(200, payload);
    cut.dropAfter = 1000;
    server.on("GET", "/cut", cut);
    std::ofstream(destination, std::ios::trunc) << "old contents";
    EXPECT_EQ(urlErrorOf([&] { client.download(get(server.url("/cut")), destination); }),
              URLErrorCode::networkConnectionLost);
    EXPECT_EQ(readFile(destination), "old contents");
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"model.bin"});

    // A failure status leaves the destination alone and returns the body.
    server.on("GET", "/gone", HttpTestResponse::text(410, "gone"));
    const HttpResponse gone = client.download(get(server.url("/gone")), destination);
    EXPECT_EQ(gone.statusCode, 410);
    EXPECT_EQ(gone.bodyText(), "gone");
    EXPECT_EQ(readFile(destination), "old contents");
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"model.bin"});

    // A folder that does not exist: a POSIX error, nothing created.
    try {
        client.download(get(server.url("/file")), folder / "missing" / "x.bin");
        ADD_FAILURE() << "no error thrown";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.domain(), NSPOSIXErrorDomain);
        EXPECT_EQ(error.code(), ENOENT);
    }
}

// A download stops at its limit: a success answer announcing more writes
// nothing, a body that never ends stops as soon as it passes the limit, and
// neither leaves a partial file or touches the destination.
TEST_F(HttpClientTest, DownloadsStopAtTheirLimitAndLeaveNoPartialFile) {
    const auto folder = state.root() / "downloads";
    std::filesystem::create_directories(folder);
    const auto destination = folder / "episode.mp3";
    std::ofstream(destination) << "old contents";
    constexpr std::uint64_t limit = 64 * 1024;
    server.on("GET", "/announced", HttpTestResponse::text(200, std::string(limit + 1, 'a')));
    HttpTestResponse endless = HttpTestResponse::text(200, std::string(16 * 1024, 'e'));
    endless.endless = true;
    server.on("GET", "/endless", endless);
    server.on("GET", "/exact", HttpTestResponse::text(200, std::string(limit, 'x')));
    const auto capped = [&](std::string_view path) {
        HttpRequest request = get(server.url(path));
        request.maximumDownloadSize = limit;
        return request;
    };

    struct Case {
        std::string_view path;
        std::string message;
        bool writesNothing;
    };
    for (const auto& [path, message, writesNothing] :
         {Case{"/announced", "The response announces more than 65536 bytes, the most this download accepts.", true},
          Case{"/endless", "The response body holds more than 65536 bytes, the most this download accepts.", false}}) {
        std::int64_t written = 0;
        try {
            client.download(capped(path), destination, [&](std::int64_t bytes, std::int64_t) { written = bytes; });
            ADD_FAILURE() << path << ": no error thrown";
        } catch (const SystemError& error) {
            EXPECT_TRUE(error.isURLError(URLErrorCode::dataLengthExceedsMaximum)) << error.description();
            const auto* detail = error.underlying().get();
            ASSERT_NE(detail, nullptr);
            EXPECT_EQ(detail->description(), message);
        }
        EXPECT_LE(written, std::int64_t{limit}) << path;
        if (writesNothing) {
            EXPECT_EQ(written, 0) << path;
        }
        EXPECT_EQ(readFile(destination), "old contents") << path;
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"episode.mp3"}) << path;
    }
    EXPECT_TRUE(waitUntil([&] { return server.abandonedCount() >= 1; }, 5s)) << "the endless answer was dropped";

    // A body of exactly the limit is whole.
    EXPECT_EQ(client.download(capped("/exact"), destination).statusCode, 200);
    EXPECT_EQ(readFile(destination), std::string(limit, 'x'));
}

// Runs `body` in a child process in which `folder` is a fresh 64 KiB file
// system (a private mount in a user namespace of its own) and returns the
// text `body` gives back; none when the host allows no such namespace.
std::optional<std::string> inSmallFileSystem(const std::filesystem::path& folder,
                                             const std::function<std::string()>& body) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        const auto writeTo = [](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            if (fd >= 0) ::close(fd);
            return written;
        };
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeTo("/proc/self/setgroups", "deny") ||
            !writeTo("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeTo("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
            ::_exit(77);
        }
        const std::string text = body();
        const bool sent = ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return text;
}

TEST_F(HttpClientTest, AFullDiskIsASentenceNamingTheFolder) {
    const auto folder = state.root() / "small";
    std::filesystem::create_directories(folder);
    server.on("GET", "/big", HttpTestResponse::text(200, std::string(1 << 20, 'b')));
    const std::string url = server.url("/big");
    const auto outcome = inSmallFileSystem(folder, [&]() -> std::string {
        HttpClient own;
        try {
            own.download(get(url), folder / "big.bin");
        } catch (const FileError& error) {
            std::string names;
            for (const auto& entry : std::filesystem::directory_iterator(folder)) names += entry.path().filename().string();
            return error.caseName() + "|" + error.description() + "|" + names;
        } catch (const std::exception& error) {
            return std::string("other|") + error.what();
        }
        return "no error";
    });
    if (!outcome) GTEST_SKIP() << "no user namespace for a small file system on this host";
    EXPECT_EQ(*outcome, "ENOSPC|Could not save the download in \"" + folder.string() +
                            "\": the disk is full (errno 28).|");
}

TEST_F(HttpClientTest, MapsTransportFailuresToURLErrorCodes) {
    int closedPort = 0;
    {
        HttpTestServer gone;
        closedPort = gone.port();
    }
    EXPECT_EQ(urlErrorOf([&] { client.send(get("http://127.0.0.1:" + std::to_string(closedPort) + "/")); }),
              URLErrorCode::cannotConnectToHost);

    HttpRequest unknownHost = get("http://nonexistent.invalid/");
    unknownHost.idleTimeout = 60s;
    EXPECT_EQ(urlErrorOf([&] { client.send(unknownHost); }), URLErrorCode::cannotFindHost);

    // TLS spoken to a plain HTTP server.
    server.on("GET", "/", HttpTestResponse::text(200, "plain"));
    HttpRequest tls = get("https://127.0.0.1:" + std::to_string(server.port()) + "/");
    tls.idleTimeout = 10s;
    EXPECT_EQ(urlErrorOf([&] { client.send(tls); }), URLErrorCode::secureConnectionFailed);

    HttpTestResponse cut = HttpTestResponse::text(200, std::string(5000, 'x'));
    cut.dropAfter = 10;
    server.on("GET", "/cut", cut);
    try {
        client.send(get(server.url("/cut")));
        ADD_FAILURE() << "no error thrown";
    } catch (const SystemError& error) {
        EXPECT_TRUE(error.isURLError(URLErrorCode::networkConnectionLost));
        ASSERT_NE(error.underlying(), nullptr);
        EXPECT_FALSE(error.underlying()->description().empty());
    }
}

TEST_F(HttpClientTest, BodiesInMemoryStopAtTheirLimit) {
    server.on("GET", "/thousand", HttpTestResponse::text(200, std::string(1000, 'a')));
    HttpTestResponse chunked = HttpTestResponse::text(500, std::string(1001, 'b'));
    chunked.chunked = true;
    server.on("GET", "/chunked", chunked);
    server.on("GET", "/large", HttpTestResponse::text(200, std::string(HttpRequest::defaultMaximumBodySize + 1, 'c')));

    HttpRequest exact = get(server.url("/thousand"));
    exact.maximumBodySize = 1000;
    EXPECT_EQ(client.send(exact).body.size(), 1000u);

    // Error answers are limited too, with or without a length up front.
    HttpRequest over = get(server.url("/chunked"));
    over.maximumBodySize = 1000;
    try {
        client.send(over);
        ADD_FAILURE() << "no error thrown";
    } catch (const SystemError& error) {
        EXPECT_TRUE(error.isURLError(URLErrorCode::dataLengthExceedsMaximum));
        EXPECT_EQ(error.description(), "The response is larger than the request accepts.");
        ASSERT_NE(error.underlying(), nullptr);
        EXPECT_EQ(error.underlying()->description(),
                  "The response body is longer than 1000 bytes, the most this request accepts.");
    }

    EXPECT_EQ(urlErrorOf([&] { client.send(get(server.url("/large"))); }), URLErrorCode::dataLengthExceedsMaximum);
    HttpRequest raised = get(server.url("/large"));
    raised.maximumBodySize = HttpRequest::defaultMaximumBodySize * 2;
    EXPECT_EQ(client.send(raised).body.size(), HttpRequest::defaultMaximumBodySize + 1);
    // A stream is not held in memory and has no limit.
    std::size_t streamed = 0;
    HttpStreamHandler count;
    count.onData = [&](std::span<const std::uint8_t> chunk) {
        streamed += chunk.size();
        return HttpStreamAction::proceed;
    };
    client.stream(get(server.url("/large")), count);
    EXPECT_EQ(streamed, HttpRequest::defaultMaximumBodySize + 1);
}

TEST_F(HttpClientTest, UsesOnlyTheConfiguredProxy) {
    // The environment's proxy points at a closed port and must be ignored.
    int closedPort = 0;
    {
        HttpTestServer gone;
        closedPort = gone.port();
    }
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(closedPort);
    state.setEnv("http_proxy", deadProxy);
    state.setEnv("HTTP_PROXY", deadProxy);
    state.setEnv("ALL_PROXY", deadProxy);
    server.on("GET", "/direct", HttpTestResponse::text(200, "direct"));
    EXPECT_EQ(client.send(get(server.url("/direct"))).bodyText(), "direct");

    // A configured proxy receives the request for the other host.
    HttpClientConfiguration configuration;
    configuration.httpProxy = HttpProxy{"127.0.0.1", server.port()};
    HttpClient proxied(configuration);
    server.on("GET", "http://origin.invalid/resource", HttpTestResponse::text(200, "via proxy"));
    EXPECT_EQ(proxied.send(get("http://origin.invalid/resource")).bodyText(), "via proxy");
    EXPECT_EQ(server.requests().back().header("Host"), "origin.invalid");
}

TEST_F(HttpClientTest, ReachesAProxyAtAnIPv6Address) {
    // A one-shot proxy on the IPv6 loopback, which the test server does not serve.
    const int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0) ::close(listener);
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    std::string received;
    std::thread proxy([&] {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        char buffer[4096];
        while (received.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nvia proxy";
        EXPECT_EQ(::write(connection, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        ::close(connection);
    });

    HttpClientConfiguration configuration;
    configuration.httpProxy = HttpProxy{"::1", ntohs(address.sin6_port)};
    HttpClient proxied(configuration);
    HttpRequest request = get("http://origin.invalid/resource");
    request.idleTimeout = 10s;
    std::string body;
    try {
        body = proxied.send(request).bodyText();
    } catch (const tolvane::Error& error) {
        ADD_FAILURE() << error.description();
    }
    ::shutdown(listener, SHUT_RDWR);  // wakes the accept when nothing connected
    proxy.join();
    ::close(listener);
    EXPECT_EQ(body, "via proxy");
    EXPECT_EQ(received.rfind("GET http://origin.invalid/resource HTTP/1.1\r\n", 0), 0u) << received;
}

TEST_F(HttpClientTest, ServesConcurrentCallersFromOneClient) {
    HttpTestResponse slow = HttpTestResponse::text(200, "");
    slow.trickleChunk = 4;
    slow.tricklePause = 10ms;
    server.on("GET", "/echo", [&](const RecordedRequest& request) {
        HttpTestResponse answer = slow;
        answer.body = request.query + "|" + request.query;
        return answer;
    });
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 8; ++i) {
        calls.push_back(std::async(std::launch::async, [&, i] {
            std::string last;
            for (int round = 0; round < 3; ++round) {
                last = client.send(get(server.url("/echo?n=" + std::to_string(i)))).bodyText();
            }
            return last;
        }));
    }
    for (int i = 0; i < 8; ++i) {
        const std::string query = "n=" + std::to_string(i);
        EXPECT_EQ(calls[i].get(), query + "|" + query);
    }
    EXPECT_EQ(server.requestCount(), 24u);
}

TEST_F(HttpClientTest, PooledConnectionsAreCloseOnExec) {
    HttpTestServer pooling(HttpTestServer::Connections::keepAlive);
    pooling.on("GET", "/", HttpTestResponse::text(200, "ok"));
    ASSERT_EQ(client.send(get(pooling.url("/"))).statusCode, 200);

    int clientSockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) != pooling.port()) continue;  // not a connection to the server
        ++clientSockets;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_GE(clientSockets, 1);
}

}  // namespace
}  // namespace platform
