// The engine object that one native handle stands for: exactly what the
// eight native methods ask of an engine, in plain values. It makes an engine
// (from filter-list texts with `from_lists`, from image bytes with
// `load_image`), writes its image (`write_image`), takes its resources
// (`load_resources`) and answers the app: the request check (`check`,
// `redirect`), the page query (`page_answer`) and the class and id query
// (`hidden_selectors`).
//
// This header is the boundary of the engine: beside the standard library it
// includes only engine_answers.h, the plain values it answers with, so the
// bridge compiles against these two alone. The engine's state
// lives behind one pointer (engine_state.h); tests, fuzzers, stress tests and
// benchmarks reach the internal values through engine_testing.h.
//
// Ownership: an `Engine` owns its state (blocker, cosmetic cache, resources)
// and a reference to its opened image; answers are values and hold no
// reference to the engine.
//
// Thread-safety: building and loading run on the calling thread (loading a
// payload of a megabyte or more computes its checksum on one more thread for
// the call's length) and share nothing with other engines. A finished
// engine changes only inside the blocker's regular-expression cache, which
// has its own lock (held for a whole check and for the generic-hiding test
// of a page query), so any number of threads may query one engine at once;
// `load_resources` is for the thread that made the engine, before the
// engine is handed out.
#ifndef VELTROSIA_ENGINE_H_
#define VELTROSIA_ENGINE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine_answers.h"

namespace veltrosia {

class AlignedImageBuffer;  // image/aligned_image_buffer.h: the bytes of an image, aligned
struct EngineState;        // engine_state.h

class Engine {
 public:
  // Bytes of the header that `write_image` puts before the payload.
  static constexpr size_t kImageHeaderSize = 29;

  // Builds an engine from list texts in the standard syntax, in order, each
  // read with the default settings (consumed). Never fails on any input:
  // lines that give no rule are left out. Only an internal error (an image
  // beyond 2 GiB, memory exhaustion) ends it. The same texts always give the
  // same image bytes. The new engine has the empty resource storage.
  static Engine from_lists(std::vector<std::string> texts);

  // Validates image bytes (header, checksum), verifies the payload against
  // the schema whatever engine version wrote it, and opens it; nullopt when
  // the bytes are refused. The new engine has the empty resource storage.
  static std::optional<Engine> load_image(std::span<const uint8_t> bytes);

  // The same for image bytes that were copied straight into an aligned
  // buffer, the first `kImageHeaderSize` of them as its prefix and the rest
  // as its payload (`AlignedImageBuffer::unwritten`), so that bytes from
  // outside the process are copied only once. Gives what
  // `load_image(image.with_prefix())` gives.
  static std::optional<Engine> load_image(AlignedImageBuffer image);

  // The header for the current engine version followed by the payload
  // exactly as it was built or loaded. Takes no lock.
  std::vector<uint8_t> write_image() const;

  // Replaces the resources by those of `json_text`; an empty text or one
  // that does not read leaves them as they were. Returns true when replaced.
  bool load_resources(std::string_view json_text);

  // The verdict for a request of type `request_type` (method "get") to `url`
  // from a page at `source_url`: blocked when an important rule matched, or
  // a blocking rule matched and no exception did; a redirect counts only for
  // a blocked request. A request that does not build (its url does not
  // parse) is allowed. Holds the regex lock for the whole check; a poisoned
  // lock is an internal error.
  CheckVerdict check(std::string_view url, std::string_view source_url,
                     std::string_view request_type) const;

  // The redirect of the same request when it is blocked and redirected,
  // else "".
  std::string redirect(std::string_view url, std::string_view source_url,
                       std::string_view request_type) const;

  // The page query for the page at `url`, as its JSON answer. A url that
  // does not parse gives the empty result's answer without taking any lock.
  // Otherwise the page's document request is tested for generic hiding under
  // the regex lock, which is released before the cosmetic table is read; a
  // poisoned lock is an internal error. When `generic_answer_kept`, the JSON
  // of an only-generic page is not made (`json` stays empty).
  PageAnswer page_answer(std::string_view url, bool generic_answer_kept) const;

  // The JSON array of the generic selectors for the element `classes` and
  // `ids` (names without their "." or "#"), those in `exceptions` (consumed)
  // left out. Takes no lock.
  std::string hidden_selectors(std::span<const std::string_view> classes,
                               std::span<const std::string_view> ids,
                               std::vector<std::string> exceptions) const;

  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  ~Engine();

 private:
  friend struct EngineAccess;

  explicit Engine(std::unique_ptr<EngineState> state);

  // Never null but in a moved-from engine.
  std::unique_ptr<EngineState> state_;
};

}  // namespace veltrosia

#endif  // VELTROSIA_ENGINE_H_
