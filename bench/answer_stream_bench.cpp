// Putting a long streamed model answer back together: the time per MB of an answer of 1, 4 and 16 MB
// that arrives in 1 KB pieces, on the two paths a model's stream is summed on.
//
//   BM_ChatModelText/MB           a chat model's text chunks, summed by BaseChatModel::ainvoke
//   BM_ChatModelToolArguments/MB  a chat model's tool-call chunks (one call, its arguments in pieces)
//   BM_InvokerAnswer/MB           the OpenAI wire's StreamAssembler, which the model invokers use
//   BM_ChatModelManyToolCalls/N   a chat model's answer of N tool calls (1,000, 8,000 and 64,000),
//                                 each in two tiny chunks, the first with a new index
//
// The chunks are made in process (no HTTP), so only the summing is measured. "s_per_MB" is the time
// per MB of answer: flat across the three sizes when summing is linear in the answer; "s_per_call",
// the time per tool call, is flat when finding a chunk's call does not depend on how many came before.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/chat/chat_model.hpp"
#include "platform/inference/openai_wire.hpp"
#include "runtime/async/run.hpp"

namespace {

namespace rt = ornil::rt;
namespace lc = ornil::lc;
namespace oa = ornil_inference::openai_wire;

constexpr std::size_t kPieceSize = 1024;
constexpr std::size_t kMegabyte = 1024 * 1024;

std::int64_t pieces_in(std::int64_t megabytes) {
  return megabytes * static_cast<std::int64_t>(kMegabyte / kPieceSize);
}

// Streams an answer of `pieces` chunks of 1 KB: as text, or as the arguments of one tool call.
class PiecesChatModel : public lc::BaseChatModel {
 public:
  PiecesChatModel(std::int64_t pieces, bool as_tool_call) : pieces_(pieces), as_tool_call_(as_tool_call) {}
  std::string type_name() const override { return "PiecesChatModel"; }

 protected:
  rt::AsyncStream<lc::AIMessageChunk> stream_answer(std::vector<lc::MessagePtr>, std::vector<lc::ToolPtr>,
                                                    lc::RunnableConfig) override {
    return play(pieces_, as_tool_call_);
  }

 private:
  static rt::AsyncStream<lc::AIMessageChunk> play(std::int64_t pieces, bool as_tool_call) {
    const std::string piece(kPieceSize, 'a');
    if (!as_tool_call) {
      for (std::int64_t i = 0; i < pieces; ++i) co_yield lc::AIMessageChunk{lc::MessageContent(piece)};
      co_return;
    }
    // {"text": "aaa...a"}: the opening and the close come with the first and the last piece.
    for (std::int64_t i = 0; i < pieces; ++i) {
      lc::AIMessageChunk chunk;
      lc::ToolCallChunk call;
      call.index = 0;
      call.args = piece;
      if (i == 0) {
        call.id = "call_1";
        call.name = "write";
        call.args = "{\"text\": \"" + piece;
      }
      if (i + 1 == pieces) *call.args += "\"}";
      chunk.tool_call_chunks.push_back(std::move(call));
      co_yield std::move(chunk);
    }
  }

  std::int64_t pieces_;
  bool as_tool_call_;
};

// Streams an answer of `calls` tool calls: for each, a chunk with its new index, id and name, then
// one with its arguments.
class ManyCallsChatModel : public lc::BaseChatModel {
 public:
  explicit ManyCallsChatModel(std::int64_t calls) : calls_(calls) {}
  std::string type_name() const override { return "ManyCallsChatModel"; }

 protected:
  rt::AsyncStream<lc::AIMessageChunk> stream_answer(std::vector<lc::MessagePtr>, std::vector<lc::ToolPtr>,
                                                    lc::RunnableConfig) override {
    return play(calls_);
  }

 private:
  static rt::AsyncStream<lc::AIMessageChunk> play(std::int64_t calls) {
    for (std::int64_t i = 0; i < calls; ++i) {
      lc::AIMessageChunk opening;
      opening.tool_call_chunks.push_back({"call_" + std::to_string(i), "f", "", i});
      co_yield std::move(opening);
      lc::AIMessageChunk arguments;
      arguments.tool_call_chunks.push_back({std::nullopt, std::nullopt, "{}", i});
      co_yield std::move(arguments);
    }
  }

  std::int64_t calls_;
};

void report(benchmark::State& state, std::int64_t megabytes) {
  state.SetBytesProcessed(state.iterations() * megabytes * static_cast<std::int64_t>(kMegabyte));
  state.counters["s_per_MB"] =
      benchmark::Counter(static_cast<double>(megabytes),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ChatModelText(benchmark::State& state) {
  const std::int64_t megabytes = state.range(0);
  auto model = std::make_shared<PiecesChatModel>(pieces_in(megabytes), false);
  for (auto _ : state) {
    lc::AIMessage answer = rt::run(model->ainvoke({}));
    benchmark::DoNotOptimize(answer.content.as_text().size());
  }
  report(state, megabytes);
}
BENCHMARK(BM_ChatModelText)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_ChatModelToolArguments(benchmark::State& state) {
  const std::int64_t megabytes = state.range(0);
  auto model = std::make_shared<PiecesChatModel>(pieces_in(megabytes), true);
  for (auto _ : state) {
    lc::AIMessage answer = rt::run(model->ainvoke({}));
    benchmark::DoNotOptimize(answer.tool_calls.size());
  }
  report(state, megabytes);
}
BENCHMARK(BM_ChatModelToolArguments)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_ChatModelManyToolCalls(benchmark::State& state) {
  const std::int64_t calls = state.range(0);
  auto model = std::make_shared<ManyCallsChatModel>(calls);
  for (auto _ : state) {
    lc::AIMessage answer = rt::run(model->ainvoke({}));
    benchmark::DoNotOptimize(answer.tool_calls.size());
  }
  state.counters["s_per_call"] =
      benchmark::Counter(static_cast<double>(calls),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChatModelManyToolCalls)->Arg(1000)->Arg(8000)->Arg(64000)->Unit(benchmark::kMillisecond);

void BM_InvokerAnswer(benchmark::State& state) {
  const std::int64_t megabytes = state.range(0);
  const std::int64_t pieces = pieces_in(megabytes);
  oa::Delta delta;
  delta.content = std::string(kPieceSize, 'a');
  for (auto _ : state) {
    oa::StreamAssembler whole;
    for (std::int64_t i = 0; i < pieces; ++i) whole.add(delta);
    benchmark::DoNotOptimize(whole.take().content.size());
  }
  report(state, megabytes);
}
BENCHMARK(BM_InvokerAnswer)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
