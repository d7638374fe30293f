#include "main/plugin_manager/http_error_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pyembed.h"

namespace py = pybind11;
using namespace quenby;
using Kind = http::HttpError::Kind;

namespace {

class HttpErrorBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pyembed::Start(); }
};

struct Raised {
  PyObject* type = nullptr;
  std::string text;
};

Raised Raise(const http::HttpError& e) {
  try {
    plugin_resource::RaiseHttpError(e);
  } catch (py::error_already_set& err) {
    Raised r{err.type().ptr(), py::str(err.value()).cast<std::string>()};
    return r;
  }
}

}  // namespace

// Each message below is worded to mislead a reader of the text (a time-out
// word on a refused request, "Invalid" on a lost connection...): the type a
// plugin catches must follow the kind alone, and the text pass unchanged.
TEST_F(HttpErrorBridgeTest, ExceptionTypeFollowsTheKindNotTheWording) {
  pyembed::GilAcquire gil;
  struct Case {
    Kind kind;
    const char* text;
    PyObject* type;
  };
  const std::vector<Case> cases = {
      {Kind::kInvalidRequest, "Request refused: connection timed out", PyExc_ValueError},
      {Kind::kInvalidRequest, "Header not allowed", PyExc_ValueError},
      {Kind::kTimeout, "Invalid: the server took too long", PyExc_TimeoutError},
      {Kind::kTimeout, "No answer within 5 s", PyExc_TimeoutError},
      {Kind::kNoAnswer, "Invalid URL scheme: Timeout was reached", PyExc_ConnectionError},
      {Kind::kNoAnswer, "Out of range: JSON body", PyExc_ConnectionError},
      {Kind::kAnswerTooLarge, "Operation timed out: too much", PyExc_ValueError},
  };
  for (const auto& c : cases) {
    Raised r = Raise(http::HttpError(c.kind, c.text));
    EXPECT_EQ(r.type, c.type) << c.text;
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(plugin_resource::PythonExceptionFor(c.kind), c.type) << c.text;
  }
  Raised big = Raise(http::AnswerTooLarge("Connection timed out"));
  EXPECT_EQ(big.type, PyExc_ValueError);
  EXPECT_EQ(big.text, "Connection timed out");
}
