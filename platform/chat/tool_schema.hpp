// The argument schema of a tool: what a model is told the tool takes, and the check its arguments
// pass before the tool runs. It is one JSON Schema object (the form model APIs and MCP servers
// speak), built from declared fields, taken as given from a JSON Schema map, or made from a
// runtime record type (whose own validation then checks the arguments).
//
//   ToolSchema schema = ToolSchema::Builder("SearchInput")
//                           .field("query", arg_string("What to look for"), true)
//                           .field("limit", arg_integer().with_default(5))
//                           .forbid_extra()
//                           .build();
//
//   ToolSchema from_record = ToolSchema::from_record<SearchArgs>({{"query", "What to look for"}});
//
// Validation understands the parts of JSON Schema that tool schemas use: "type" (one or a list),
// "properties", "required", "additionalProperties" (false or a schema), "items", "enum", "const",
// "anyOf"/"oneOf", "default" (filled in for an absent property), local "$ref" into "$defs" or
// "definitions", and the bounds "minimum", "maximum", "exclusiveMinimum" (numbers), "minItems",
// "maxItems" (lists) and "pattern" (texts). Types are checked strictly, as JSON sees them: an
// "integer" is an int, a "number" an int or a float, a bool is neither. Anything else in the schema
// is passed on to the model and not checked.
//
// A schema may come from a peer (an MCP server), so what checking one argument map costs is
// bounded whatever the schema (ToolSchemaLimits): a "$ref" is checked once per value it meets, an
// "anyOf" that no branch matches reports one branch's errors (the branch that got furthest into
// the value, else the first), and the error text is cut at a length. A schema is prepared once,
// where it is made: each "$ref" resolved to the schema it names and each of its texts read, so that
// a check costs what the arguments make it do, whatever the length of the schema's own texts; its
// patterns are compiled once, by its first check, within a bound on the memory they may hold (and
// those of all schemas within a total of the process, past which they are compiled again).
// Copies of a ToolSchema share the prepared form, which may be checked from several threads at
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/async/awaitable.hpp"
#include "runtime/value/record.hpp"
#include "runtime/value/value.hpp"

namespace ornil::lc {

namespace detail {
class PreparedSchema;
}

// What a schema may hold and what checking one argument map may cost. Past a check's bound the
// check fails with a ValueError naming it; a pattern past max_pattern_memory is not checked.
struct ToolSchemaLimits {
  static constexpr std::size_t DEFAULT_MAX_CHECK_STEPS = 100'000'000;
  static constexpr std::size_t DEFAULT_MAX_CHECK_DEPTH = 256;
  static constexpr std::size_t DEFAULT_MAX_ERROR_TEXT = 4'000;
  static constexpr std::size_t DEFAULT_MAX_PATTERN_MEMORY = std::size_t{8} << 20;
  static constexpr std::size_t DEFAULT_MAX_TOTAL_PATTERN_MEMORY = std::size_t{256} << 20;
  // What a value checked against a schema, and an error kept, count beside their bytes.
  static constexpr std::size_t STEPS_PER_VALUE = 16;
  // What compiling a pattern again counts, for each byte of its expression in RE2's dialect and
  // each instruction of its program: about the time RE2 takes on the costliest expressions
  // (bench/README.md).
  static constexpr std::size_t COMPILE_STEPS_PER_BYTE = 10;
  static constexpr std::size_t COMPILE_STEPS_PER_INSTRUCTION = 500;

  // The work of one check, counted by the bytes it handles: a value compared or copied counts one,
  // and each byte of a key, a text or a value compared, hashed or copied one more; a value checked
  // against a schema and an error kept count STEPS_PER_VALUE more; a text matched against a pattern
  // counts its bytes, and one, times the instructions of the pattern's program (RE2's worst case:
  // when the states its automaton caches outgrow their memory, it visits every instruction for
  // each byte). The default is about half a second of that worst case (bench/README.md).
  std::size_t max_check_steps = DEFAULT_MAX_CHECK_STEPS;
  // Schemas checked one inside another ("$ref", "anyOf", "properties", "items", ...) at one time.
  std::size_t max_check_depth = DEFAULT_MAX_CHECK_DEPTH;
  // Bytes of a failed check's ValidationError text (its errors() are all kept).
  std::size_t max_error_text = DEFAULT_MAX_ERROR_TEXT;
  // Bytes that a schema's compiled patterns may hold together: each is compiled with RE2's memory
  // bound set to its share (its programs and the states its matching caches stay within it). The
  // schema's distinct patterns share it equally, each at most RE2's own default of 8 MiB and at
  // least MIN_PATTERN_MEMORY: those past the number it gives that much are not checked
  // (unchecked_patterns()), nor is a pattern whose program does not fit its share.
  std::size_t max_pattern_memory = DEFAULT_MAX_PATTERN_MEMORY;
  static constexpr std::size_t MIN_PATTERN_MEMORY = std::size_t{64} << 10;

  // Bytes that the compiled patterns of every schema in the process may hold together: a total of
  // the process, not of one schema, so set here rather than per schema. Each program is charged
  // the memory it was compiled with (its share of max_pattern_memory, which the states its
  // matching caches may grow to). Past the total the least recently used programs are let go, and
  // a check that next uses one compiles it again, paying for that in steps
  // (COMPILE_STEPS_PER_BYTE, COMPILE_STEPS_PER_INSTRUCTION); a program a running check uses is kept
  // till that check ends. A lower total lets go of what is past it at once.
  static void set_max_total_pattern_memory(std::size_t bytes);
  static std::size_t max_total_pattern_memory();
};

// One argument's JSON Schema, built up in place.
class ArgType {
 public:
  explicit ArgType(rt::Map schema = {}) : schema_(std::move(schema)) {}

  ArgType& describe(std::string description);
  ArgType& with_default(rt::Value value);
  // The allowed values ("enum").
  ArgType& one_of(rt::List values);

  // Bounds of a number, each an int or a float (TypeError for anything else): at least `bound`
  // ("minimum"), at most ("maximum"), above ("exclusiveMinimum").
  ArgType& minimum(rt::Value bound);
  ArgType& maximum(rt::Value bound);
  ArgType& exclusive_minimum(rt::Value bound);
  // Bounds on a list's number of items ("minItems", "maxItems").
  ArgType& min_items(std::int64_t count);
  ArgType& max_items(std::int64_t count);
  // A text in which the ECMAScript regular expression finds a match ("pattern"), matched in time
  // linear in the text (detail/text_pattern.hpp). It is a search: anchor it ("^(bar|line)$") to
  // cover the whole text; "^" and "$" match only at its start and its very end, never at a line
  // break. ValueError for an expression that does not compile or that the matcher cannot take
  // (look-arounds, back-references).
  ArgType& pattern(std::string expression);

  const rt::Map& schema() const noexcept { return schema_; }

 private:
  rt::Map schema_;
};

ArgType arg_string(std::string description = {});
ArgType arg_integer(std::string description = {});
ArgType arg_number(std::string description = {});
ArgType arg_boolean(std::string description = {});
ArgType arg_array(const ArgType& items, std::string description = {});
// Any value at all (no "type").
ArgType arg_any(std::string description = {});
// `type` or null.
ArgType arg_nullable(const ArgType& type);

class ToolSchema;
// A nested object with its own fields.
ArgType arg_object(const ToolSchema& schema, std::string description = {});

class ToolSchema {
 public:
  // A schema with no arguments.
  ToolSchema();

  // A JSON Schema object taken as given (an MCP tool's "inputSchema"); deep-copied, so later
  // changes to the caller's map do not reach it. "title" names the schema in errors. TypeError
  // when the map is not an object schema ("type" other than "object"). Its bounds are checked like
  // a built schema's; a "pattern" the matcher cannot take is not checked (unchecked_patterns()).
  // Its work is linear in the schema's size.
  static ToolSchema from_json_schema(const rt::Map& json_schema, const ToolSchemaLimits& limits = {});

  // The record's fields as arguments, in table order: required fields are required, the others
  // carry their default (an optional field's is null and its type allows null). Field types map to
  // JSON types (str, int, float, bool, dict, list, list[T]); others (enums, nested records, unions)
  // are left untyped for the model. `descriptions` gives per-field descriptions. Arguments are
  // checked by the record's own validation (its coercions and extra-field policy) and come back as
  // its dump; errors are titled with the record's name. `description` describes the whole schema.
  template <rt::ValidatedRecord R>
  static ToolSchema from_record(const rt::Map& descriptions = {}, const std::string& description = {}) {
    R defaults;
    return from_field_table(defaults, descriptions, description,
                            [](const rt::Map& args) { return R::model_validate(args).model_dump(); });
  }

  class Builder {
   public:
    explicit Builder(std::string title);
    Builder& description(std::string text);
    Builder& field(const std::string& name, const ArgType& type, bool required = false);
    // Keys not declared are refused ("additionalProperties": false).
    Builder& forbid_extra();
    ToolSchema build() const;

   private:
    rt::Map schema_;
    rt::List required_;
  };

  // The schema's name ("title"), or "" when it has none.
  std::string title() const;
  // A deep copy of the JSON Schema: {"type": "object", "properties", "required", ...}.
  rt::Map json_schema() const;
  // The declared argument names, in order.
  std::vector<std::string> field_names() const;

  // A schema's patterns that are not checked, each with what the matcher cannot take in it or the
  // bound it is past (a tool warns of them once, when it is made). What only compiling finds (a
  // program that does not fit its share of max_pattern_memory, repetitions nested past 1000) is
  // not checked either, without the warning.
  struct UncheckedPattern {
    std::string pattern;
    std::string reason;
    bool operator==(const UncheckedPattern&) const = default;
  };
  const std::vector<UncheckedPattern>& unchecked_patterns() const noexcept;

  const ToolSchemaLimits& limits() const noexcept { return limits_; }
  // A new max_pattern_memory prepares the schema again.
  void set_limits(ToolSchemaLimits limits);

  // The arguments checked against the schema, as a new map with defaults filled in for absent
  // arguments. Undeclared keys are kept unless the schema forbids them. ValidationError (titled with
  // the schema's name) listing every failure, each located by the argument's path (a key past 200
  // characters cut to them), its text cut at max_error_text bytes. ValueError, naming the bound,
  // when the check would go past max_check_steps or max_check_depth, and for a "$ref" that cannot
  // be resolved or that leads back to itself for the same value. It runs where it is called, and
  // the schema's first check compiles its patterns.
  rt::Map validate(const rt::Map& args) const;
  // The same check, on the loop while it costs at most LOOP_CHECK_STEPS; a check that would cost
  // more, or that first compiles the schema's patterns, runs on the runtime's worker pool (its
  // steps on the loop are given up), so that no check holds the loop longer. Cancelled, it returns
  // at once; a check already running on a worker runs on to its end (its cost is bounded).
  rt::Awaitable<rt::Map> avalidate(rt::Map args) const;
  static constexpr std::size_t LOOP_CHECK_STEPS = 1'000'000;

 private:
  explicit ToolSchema(rt::Map schema, const ToolSchemaLimits& limits = {});
  static ToolSchema from_field_table(const rt::RecordBase& defaults, const rt::Map& descriptions,
                                     const std::string& description,
                                     std::function<rt::Map(const rt::Map&)> record_validate);

  std::shared_ptr<const detail::PreparedSchema> prepared_;
  ToolSchemaLimits limits_;
  // Set for a schema made from a record: the record's validation, used instead of the JSON check.
  std::function<rt::Map(const rt::Map&)> record_validate_;
};

}  // namespace ornil::lc
