// Parse and dump of two typical A2A documents: a small status-update event and an artifact update
// carrying a 1 MiB base64 payload. bench/run_json_bench runs this beside the host's json module on
// the very same texts (written out with --write-docs DIR) and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "runtime/value/json.hpp"

namespace {

using ornil::rt::dump_json;
using ornil::rt::parse_json;
using ornil::rt::Value;

// Builds the event as a Value tree and dumps it, so the text is in dump_json's own format. It
// mixes nested maps, a one-item list, an integer, a fraction, a boolean and a non-ASCII ellipsis,
// which takes a small document through many value kinds.
std::string status_update_text() {
  Value part = Value::map({{"kind", "text"}, {"text", "Looking up the forecast for Paris\u2026"}});
  Value message = Value::map({{"kind", "message"},
                              {"messageId", "5f0c3d6e-8a51-4f7e-9d1b-2c0a6b4e7f13"},
                              {"role", "agent"},
                              {"parts", Value::list({part})},
                              {"taskId", "b3e1f2a4-5c6d-4e7f-8a9b-0c1d2e3f4a5b"},
                              {"contextId", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"}});
  Value status = Value::map(
      {{"state", "working"}, {"message", message}, {"timestamp", "2025-01-15T10:30:00.123456+00:00"}});
  Value result = Value::map(
      {{"kind", "status-update"},
       {"taskId", "b3e1f2a4-5c6d-4e7f-8a9b-0c1d2e3f4a5b"},
       {"contextId", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
       {"status", status},
       {"final", false},
       {"metadata",
        Value::map({{"agent", "weather"}, {"step", 3}, {"tool", "get_forecast"}, {"elapsed_ms", 12.5}})}});
  return dump_json(Value::map({{"jsonrpc", "2.0"}, {"id", "req-42"}, {"result", result}}));
}

// 1 MiB of base64 text over fixed pseudo-random bytes, so every run sees the same document.
std::string base64_payload() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // A multiple of 3, so the encoding ends on a whole group and needs no "=" padding: 786432 / 3 *
  // 4 = 1048576 characters.
  constexpr size_t kRawBytes = 786432;  // 1 MiB once encoded
  uint32_t state = 12345;
  auto next_byte = [&] {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The byte comes from
    // bits 16 to 23 because the low bits of such a generator repeat after short periods.
    state = state * 1103515245u + 12345u;
    return static_cast<uint32_t>((state >> 16) & 0xFF);
  };
  std::string out;
  out.reserve(kRawBytes / 3 * 4);
  for (size_t i = 0; i < kRawBytes; i += 3) {
    uint32_t triple = (next_byte() << 16) | (next_byte() << 8) | next_byte();
    // Takes the 24 bits six at a time from the top; the mask keeps the index within the 64
    // letters. The bytes 4D 61 6E give 19, 22, 5 and 46, hence "TWFu".
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(triple >> shift) & 0x3F];
  }
  return out;
}

// Nearly all of this document is one long string, so its figures show string scanning and copying,
// where the status update's show the handling of many small values.
std::string artifact_text() {
  Value file =
      Value::map({{"name", "report.pdf"}, {"mimeType", "application/pdf"}, {"bytes", base64_payload()}});
  Value artifact = Value::map({{"artifactId", "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a"},
                               {"name", "report"},
                               {"parts", Value::list({Value::map({{"kind", "file"}, {"file", file}})})}});
  Value result = Value::map({{"kind", "artifact-update"},
                             {"taskId", "b3e1f2a4-5c6d-4e7f-8a9b-0c1d2e3f4a5b"},
                             {"contextId", "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
                             {"artifact", artifact},
                             {"append", false},
                             {"lastChunk", true}});
  return dump_json(Value::map({{"jsonrpc", "2.0"}, {"id", "req-43"}, {"result", result}}));
}

// The name serves both as the end of the benchmark's name and as the file name under --write-docs.
struct Document {
  const char* name;
  std::string text;
};

// Built on the first call and kept until the program exits, so the pointers handed to the
// registered benchmarks stay valid while they run.
const Document& status_update() {
  static const Document doc{"status_update", status_update_text()};
  return doc;
}
const Document& artifact() {
  static const Document doc{"artifact_1mib", artifact_text()};
  return doc;
}

// Each iteration also destroys the Value it parsed, so the time covers freeing the tree as well as
// building it.
void bench_parse(benchmark::State& state, const Document* doc) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(doc->text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->text.size()));
}

// Parsing happens once, before the timed loop. The byte rate uses the length of the document's
// text, as in bench_parse, which puts both directions on the same scale.
void bench_dump(benchmark::State& state, const Document* doc) {
  Value value = parse_json(doc->text);
  for (auto _ : state) benchmark::DoNotOptimize(dump_json(value));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->text.size()));
}

// The directory must exist already, since opening a file does not create it. Binary mode keeps the
// bytes exactly as the benchmarks parse them.
int write_docs(const std::string& dir) {
  for (const Document* doc : {&status_update(), &artifact()}) {
    std::ofstream out(dir + "/" + doc->name + ".json", std::ios::binary);
    out << doc->text;
    // A failed open leaves the stream in a failed state too, so this one test covers both opening
    // and writing.
    if (!out) {
      std::cerr << "cannot write " << dir << "/" << doc->name << ".json\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before the benchmark library sees the arguments, as it would report this flag as
  // unrecognized.
  if (argc == 3 && std::strcmp(argv[1], "--write-docs") == 0) return write_docs(argv[2]);
  for (const Document* doc : {&status_update(), &artifact()}) {
    // Registered at run time because the names are put together from the documents; this must come
    // before RunSpecifiedBenchmarks. UseRealTime bases the rates on wall-clock time instead of CPU
    // time.
    benchmark::RegisterBenchmark((std::string("parse/") + doc->name).c_str(), bench_parse, doc)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("dump/") + doc->name).c_str(), bench_dump, doc)->UseRealTime();
  }
  // Initialize removes the flags it knows from argv, so whatever is left after it is a mistake and
  // ends the program with status 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
