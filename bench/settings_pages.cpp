// Cost of showing the Tokens page (onMount) with 10 and with 1000 saved
// tokens. The page refills a fixed pool of 10 rows and decodes at most 10
// tokens, so the two should cost about the same: goal, 1000 saved at most
// 2x the cost of 10. Needs an X display (run under xvfb-run).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "core/file/savemanager.h"
#include "core/file/textfileio.h"
#include "main/gui_window/sceneflame/settingsScene.h"
#include "ui/test_support.h"

using namespace quenby;

namespace {

std::string B64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string Token(int i) {
  const std::string claims = R"({"id":"t)" + std::to_string(i) + R"(","exp":1700000000})";
  return "n1234" + B64(R"({"alg":"HS256","typ":"JWT"})") + "." + B64(claims) + "." + B64("sig");
}

void BM_TokenPageOnMount(benchmark::State& state) {
  static bool ready = [] {
    char tmpl[] = "/tmp/bench_settings_pagesXXXXXX";
    textfileio::SetAppPathForTesting(mkdtemp(tmpl));
    ui::testing::App();
    return true;
  }();
  (void)ready;
  Value tokens = Value::object();
  for (int i = 0; i < state.range(0); ++i) tokens[std::to_string(1700000000 + i) + ".5"] = Token(i);
  savemanager::SetValue("app_system", "access_token", tokens);
  settingsScene::TokenSetting page(ui::testing::App());
  for (auto _ : state) page.onMount();
  ui::Update();
}
BENCHMARK(BM_TokenPageOnMount)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
