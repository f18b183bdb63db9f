#include "binding/errors.hpp"

#include <utility>

#include "binding/classes.hpp"
#include "engine/turn.hpp"

namespace tarvik::py {

namespace {

// Derives from BaseException only, so `except Exception` in a bot does not
// swallow an aborted engine call. Never a module attribute.
PyObject* engine_error_class = nullptr;

constexpr const char kEngineErrorDoc[] =
    "Raised when the engine aborts a call: a map that does not parse, an update "
    "before start or after the end, a broken invariant.";

// The finished game's result rides on the exception, so that it is never
// lost with the replay.
void raise_with_state(tarvik::ReplaySaveError& e) noexcept {
    translate_exception<translate_current_exception>(e.cause);
    set_raised_attribute("state", [&] { return Ref::steal(new_game_state(std::move(e.state))); });
}

}  // namespace

bool init_engine_error_class() {
    if (engine_error_class != nullptr) return true;
    engine_error_class = PyErr_NewExceptionWithDoc("tarvik_engine.EngineError", kEngineErrorDoc,
                                                   PyExc_BaseException, nullptr);
    return engine_error_class != nullptr;
}

void raise_engine_error(std::string_view message) {
    raise_text(engine_error_class != nullptr ? engine_error_class : PyExc_SystemError, message);
}

void translate_current_exception() noexcept {
    try {
        throw;
    } catch (tarvik::ReplaySaveError& e) {
        raise_with_state(e);
    } catch (...) {
        translate_engine_exception<raise_engine_error>();
    }
}

}  // namespace tarvik::py
