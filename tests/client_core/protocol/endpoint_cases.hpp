// Checks every endpoint method shares, run over a table of calls.
//
// Each row names one method: how to invoke it, the request it must send (method, target, exact
// body, bearer token or none), the request loop it runs (JSON answer, no answer, delete) and an
// answer body it reads. The checks script the fake server for each row: the request shape, the
// blank-token refusal, route fallback (404/405 rules per loop, the final-404 hint only for JSON
// answers), server error texts, empty 2xx answers and a refused connection.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "client_core/protocol/request_helpers.hpp"
#include "client_core/protocol/server_endpoint.hpp"
#include "support/fake_api/fake_api.hpp"

namespace velmora::testing::endpoint_cases {

using client_core::protocol::server_endpoint::ServerEndpoint;
namespace fake = velmora::testing::fake_api;

enum class Form { json, no_answer, delete_ };

using Outcome = std::expected<void, std::string>;
using Invoke = std::function<Outcome(const ServerEndpoint &, std::string_view token)>;

// Any result reduced to success or its error text.
template <class T> Outcome done(const std::expected<T, std::string> &result) {
  if (result) return {};
  return std::unexpected(result.error());
}

struct Call {
  std::string name;
  std::string method;
  std::string target;              // path and query as sent
  std::optional<std::string> body; // exact JSON body; none: nothing sent
  Form form = Form::json;
  bool bearer = true;        // sends the token as "Bearer …"
  bool token_checked = true; // a blank token fails before anything is sent
  std::string answer;        // a 2xx answer body the call reads
  Invoke invoke;

  std::string path() const { return target.substr(0, target.find('?')); }
};

inline const std::string final_404_hint =
    ". " + std::string(client_core::protocol::request_helpers::final_404_hint);
inline const std::string token = " tok\t";

inline void check_request_shapes(const std::vector<Call> &calls) {
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    fake::FakeApi api;
    api.route(c.method, c.path(), fake::Reply::json(200, c.answer));
    const Outcome result = c.invoke(ServerEndpoint{api.base_url(), ""}, token);
    EXPECT_TRUE(result) << result.error();
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 1u);
    const fake::Request &r = requests[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    if (c.body) {
      EXPECT_EQ(r.body, *c.body);
      EXPECT_EQ(r.header("content-type"), "application/json");
    } else {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.header("content-type"));
    }
    if (c.bearer)
      EXPECT_EQ(r.header("authorization"), "Bearer tok");
    else
      EXPECT_FALSE(r.header("authorization"));
  }
}

inline void check_blank_tokens(const std::vector<Call> &calls) {
  for (const Call &c : calls) {
    if (!c.token_checked) continue;
    SCOPED_TRACE(c.name);
    fake::FakeApi api;
    for (std::string_view blank : {"", "   ", " \t\n"}) {
      const Outcome result = c.invoke(ServerEndpoint{api.base_url(), ""}, blank);
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "sign in before using server sync");
    }
    EXPECT_EQ(api.request_count(), 0u);
  }
}

inline void check_route_fallback(const std::vector<Call> &calls) {
  struct Case {
    std::string name;
    fake::Reply root;
    fake::Reply prefixed;
    // The error text per loop form; none: success.
    std::function<std::optional<std::string>(Form)> error;
    std::function<size_t(Form)> requests;
  };
  const auto none = [](Form) -> std::optional<std::string> { return std::nullopt; };
  const Case cases[] = {
      {"404 then the prefixed route", fake::Reply::json(404, R"({"error":"no route"})"),
       fake::Reply::json(200, ""), none, [](Form) { return size_t{2}; }},
      {"405 moves on except for DELETE", fake::Reply::json(405, R"({"error":"not allowed"})"),
       fake::Reply::json(200, ""),
       [](Form f) -> std::optional<std::string> {
         if (f == Form::delete_) return "not allowed";
         return std::nullopt;
       },
       [](Form f) { return f == Form::delete_ ? size_t{1} : size_t{2}; }},
      {"404 at both, with an error body", fake::Reply::json(404, R"({"error":"first"})"),
       fake::Reply::json(404, R"({"error":"gone"})"),
       [](Form f) -> std::optional<std::string> {
         return f == Form::json ? "gone" + final_404_hint : "gone";
       },
       [](Form) { return size_t{2}; }},
      {"404 at both, without one", fake::Reply::status_only(404),
       fake::Reply::text(404, "<html>missing</html>", "text/html"),
       [](Form f) -> std::optional<std::string> {
         const std::string text = "server failed with HTTP 404 Not Found";
         return f == Form::json ? text + final_404_hint : text;
       },
       [](Form) { return size_t{2}; }},
      {"500 ends the call", fake::Reply::text(500, "oops"), fake::Reply::json(200, ""),
       [](Form) -> std::optional<std::string> {
         return "server failed with HTTP 500 Internal Server Error";
       },
       [](Form) { return size_t{1}; }},
      {"the server's error text as sent", fake::Reply::json(400, R"({"error":"","extra":1})"),
       fake::Reply::json(200, ""), [](Form) -> std::optional<std::string> { return ""; },
       [](Form) { return size_t{1}; }},
  };
  for (const Call &c : calls) {
    for (const Case &k : cases) {
      SCOPED_TRACE(c.name + ": " + k.name);
      fake::FakeApi api;
      fake::Reply prefixed = k.prefixed;
      if (prefixed.status == 200) prefixed.body = c.answer;
      api.route(c.method, c.path(), k.root);
      api.route(c.method, "/messenger-api" + c.path(), prefixed);
      const Outcome result = c.invoke(ServerEndpoint{api.base_url(), ""}, token);
      const auto error = k.error(c.form);
      if (error) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), *error);
      } else {
        EXPECT_TRUE(result) << result.error();
      }
      const auto requests = api.requests();
      ASSERT_EQ(requests.size(), k.requests(c.form));
      if (requests.size() == 2) {
        EXPECT_EQ(requests[1].target, "/messenger-api" + c.target);
        EXPECT_EQ(requests[1].body, requests[0].body);
      }
    }
  }
}

// A 2xx answer without a body: unreadable for a JSON answer, success for the other loops, whose
// answer is never read (any body, JSON or not).
inline void check_empty_answers(const std::vector<Call> &calls) {
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    for (const fake::Reply &reply :
         {fake::Reply::status_only(204), fake::Reply::text(201, "not json at all")}) {
      fake::FakeApi api;
      api.route(c.method, c.path(), reply);
      const Outcome result = c.invoke(ServerEndpoint{api.base_url(), ""}, token);
      if (c.form == Form::json) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().rfind("invalid server response: ", 0), 0u) << result.error();
      } else {
        EXPECT_TRUE(result) << result.error();
      }
    }
  }
}

inline void check_refused_connection(const std::vector<Call> &calls) {
  for (const Call &c : calls) {
    SCOPED_TRACE(c.name);
    fake::RefusedPort refused;
    const ServerEndpoint endpoint{"http://127.0.0.1:" + std::to_string(refused.port()), ""};
    const Outcome result = c.invoke(endpoint, token);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("server connection failed: ", 0), 0u) << result.error();
  }
}

inline void check_all(const std::vector<Call> &calls) {
  check_request_shapes(calls);
  check_blank_tokens(calls);
  check_route_fallback(calls);
  check_empty_answers(calls);
  check_refused_connection(calls);
}

} // namespace velmora::testing::endpoint_cases
