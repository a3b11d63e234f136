#include "tests/support/HttpTestServer.hpp"

// The Debian build of cpp-httplib is compiled with OpenSSL support, which
// changes the layout of its request type: the declaration must match.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tolvane::testing {

namespace {

bool namesEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Names the server library adds to a request's headers on its own.
bool isPseudoHeader(std::string_view name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (namesEqual(key, name)) return value;
    }
    return std::nullopt;
}

HttpTestResponse HttpTestResponse::text(int status, std::string body) {
    HttpTestResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

HttpTestResponse HttpTestResponse::redirect(std::string location, int status) {
    HttpTestResponse response;
    response.status = status;
    response.headers.emplace_back("Location", std::move(location));
    return response;
}

struct HttpTestServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool released = false;
    std::vector<RecordedRequest> requests;
    std::size_t abandoned = 0;
    std::map<std::pair<std::string, std::string>, Handler> handlers;
    Handler fallback;

    // Waits up to `duration`; false when the server is stopping.
    bool pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        return !changed.wait_for(lock, duration, [this] { return stopping; });
    }

    // Waits until stalls are released (true) or the server stops (false).
    bool waitForRelease() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stopping || released; });
        return !stopping;
    }

    void serve(const httplib::Request& request, httplib::Response& response);
};

void HttpTestServer::State::serve(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    if (auto mark = request.target.find('?'); mark != std::string::npos) recorded.query = request.target.substr(mark + 1);
    for (const auto& [name, value] : request.headers) {
        if (!isPseudoHeader(name)) recorded.headers.emplace_back(name, value);
    }
    recorded.body = request.body;

    Handler handler;
    {
        std::lock_guard lock(mutex);
        requests.push_back(recorded);
        const std::string method = request.method == "HEAD" ? "GET" : request.method;
        if (auto found = handlers.find({method, request.path}); found != handlers.end()) {
            handler = found->second;
        } else {
            handler = fallback;
        }
    }
    HttpTestResponse answer = handler ? handler(recorded) : HttpTestResponse::text(404, "Not Found");

    if (answer.neverAnswer) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stopping; });
    } else if (answer.delayBeforeHeaders.count() > 0) {
        pause(answer.delayBeforeHeaders);
    }
    bool stopped = false;
    {
        std::lock_guard lock(mutex);
        stopped = stopping;
    }
    if (stopped) {
        // Nothing may reach the client: the provider fails before writing.
        response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink&) { return false; });
        return;
    }

    response.status = answer.status;
    std::string contentType = answer.contentType;
    for (const auto& [name, value] : answer.headers) {
        if (namesEqual(name, "Content-Type")) {
            contentType = value;
        } else {
            response.set_header(name, value);
        }
    }

    const bool plain =
        answer.trickleChunk == 0 && !answer.stallAfter && !answer.dropAfter && !answer.chunked && !answer.endless;
    if (plain) {
        response.set_content(answer.body, contentType);
        return;
    }

    auto body = std::make_shared<std::string>(std::move(answer.body));
    if (answer.endless) {
        response.set_chunked_content_provider(contentType, [this, body](size_t, httplib::DataSink& sink) {
            {
                std::lock_guard lock(mutex);
                if (stopping) return false;
            }
            if (sink.write(body->data(), body->size())) return true;
            std::lock_guard lock(mutex);
            ++abandoned;
            return false;
        });
        return;
    }
    auto writeNext = [this, body, answer](size_t offset, httplib::DataSink& sink) -> bool {
        if (answer.dropAfter && offset >= *answer.dropAfter) return false;
        if (answer.stallAfter && offset >= *answer.stallAfter && !waitForRelease()) return false;
        if (offset >= body->size()) {
            sink.done();
            return true;
        }
        if (answer.trickleChunk > 0 && offset > 0 && !pause(answer.tricklePause)) return false;
        size_t end = answer.trickleChunk > 0 ? offset + answer.trickleChunk : body->size();
        for (auto limit : {answer.stallAfter, answer.dropAfter}) {
            if (limit && offset < *limit) end = std::min(end, *limit);
        }
        end = std::min(end, body->size());
        if (sink.write(body->data() + offset, end - offset)) return true;
        std::lock_guard lock(mutex);
        ++abandoned;
        return false;
    };
    if (answer.chunked) {
        response.set_chunked_content_provider(contentType, writeNext);
    } else {
        response.set_content_provider(body->size(), contentType,
                                      [writeNext](size_t offset, size_t, httplib::DataSink& sink) {
                                          return writeNext(offset, sink);
                                      });
    }
}

HttpTestServer::HttpTestServer(Connections connections) : state_(std::make_shared<State>()) {
    State* state = state_.get();
    auto serve = [state](const httplib::Request& request, httplib::Response& response) { state->serve(request, response); };
    const std::string any = ".*";
    state->server.Get(any, serve).Post(any, serve).Put(any, serve).Patch(any, serve).Delete(any, serve).Options(any, serve);
    if (connections == Connections::onePerRequest) {
        state->server.set_keep_alive_max_count(1);
    } else {
        // Idle kept-alive connections hold a worker; keep that short so that
        // stopping does not wait long for them.
        state->server.set_keep_alive_timeout(1);
    }

    state->port = state->server.bind_to_any_port("127.0.0.1");
    if (state->port <= 0) throw std::runtime_error("HttpTestServer: cannot bind to 127.0.0.1");
    state->thread = std::thread([state] { state->server.listen_after_bind(); });
    // stop() only works once the listening loop runs.
    while (!state->server.is_running()) std::this_thread::yield();
}

HttpTestServer::~HttpTestServer() { stop(); }

std::string HttpTestServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::string HttpTestServer::url(std::string_view path) const { return baseURL() + std::string(path); }

int HttpTestServer::port() const { return state_->port; }

void HttpTestServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpTestServer::on(std::string method, std::string path, HttpTestResponse response) {
    on(std::move(method), std::move(path), [response](const RecordedRequest&) { return response; });
}

void HttpTestServer::otherwise(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(handler);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t HttpTestServer::requestCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

std::size_t HttpTestServer::abandonedCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->abandoned;
}

void HttpTestServer::releaseStalls() {
    {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    state_->changed.notify_all();
}

void HttpTestServer::stop() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping && !state_->thread.joinable()) return;
        state_->stopping = true;
    }
    state_->changed.notify_all();
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace tolvane::testing
