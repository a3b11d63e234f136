#include "core/telemetry/JSONPost.hpp"

#include "base/Error.hpp"
#include "base/UTF8.hpp"

namespace tolvane {

JSONPostOutcome postJSON(platform::HttpClient& session, const JSONPostRequest& request, std::stop_token stop) {
    platform::HttpRequest http;
    http.method = "POST";
    http.url = request.url;
    http.headers.set("Content-Type", "application/json");
    if (request.acceptsJSON) http.headers.set("Accept", "application/json");
    http.setBody(request.body);
    http.timeout = request.timeout;

    JSONPostOutcome outcome;
    platform::HttpResponse response;
    try {
        response = session.send(http, std::move(stop));
    } catch (const CancellationError&) {
        throw;
    } catch (const Error& error) {
        outcome.networkFailure = error.description();
        return outcome;
    } catch (const std::exception& error) {
        outcome.networkFailure = error.what();
        return outcome;
    }
    outcome.status = response.statusCode;
    outcome.text = response.bodyText();
    if (!isValidUTF8(outcome.text)) outcome.text.clear();
    return outcome;
}

}  // namespace tolvane
