#pragma once

// The one Lua state of the scripting runtime and everything scripts reach
// from it: the bindings, the clock and metro schedulers with their prelude,
// and the host interface that drives loops and tempo. It knows nothing of
// connections: console text and errors that happen outside a request leave
// through two callbacks.
//
// Single-threaded by contract: one thread (the server's worker) makes every
// call, except requestStop and beginInterrupt, which any thread may call.
//
// Lua here is built as C, so a Lua error longjmps over C++ frames. Every Lua
// call that can raise runs inside a protected call, no C++ object with a
// destructor is alive across one, and no C++ exception leaves a Lua C
// function.

#include "ClockScheduler.h"
#include "CodeCompletion.h"
#include "MetroScheduler.h"
#include "RuntimeHostApi.h"
#include "SchedulerTime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct lua_State;
struct lua_Debug;

namespace tavi
{

// The outcome of one chunk: both texts empty when ok; traceback empty when the
// chunk did not load.
struct ExecuteResult
{
    bool ok = false;
    std::string message;
    std::string traceback;
};

class LuaRuntime
{
public:
    // The stream name and the text. "stdout" carries what scripts print,
    // "info" the bindings' notices.
    using PrintCallback = std::function<void (const std::string& stream, const std::string& text)>;
    using ErrorCallback = std::function<void (const std::string& message)>;

    // Takes over the host interface; a null one is replaced by an in-memory
    // DefaultRuntimeHostApi. Both schedulers read time from timeSource.
    // Throws std::runtime_error when the Lua state or a prelude fails.
    explicit LuaRuntime (std::unique_ptr<RuntimeHostApi> hostApi = nullptr,
                         SteadyTimeSource timeSource = steadyNowNanos);
    ~LuaRuntime();

    LuaRuntime (const LuaRuntime&) = delete;
    LuaRuntime& operator= (const LuaRuntime&) = delete;

    // Loads code (source text only, every byte of it) under chunkName and
    // runs it. Script errors come back in the result, never as exceptions.
    ExecuteResult execute (const std::string& code, const std::string& chunkName);

    // Drops every timer and replaces the Lua state with a fresh one. Keeps the
    // tempo, the beat clock, the clock source, the host interface and the
    // callbacks. Throws std::runtime_error as construction does; the runtime
    // then has no state until a later reset succeeds.
    void reset();

    // Resumes every due clock coroutine, then runs every due metro event.
    void tick();
    // Whether a clock coroutine or a metro waits to fire: without one a tick
    // has nothing to do.
    bool hasPendingTimers() const;

    // An empty callback silences its channel.
    void setPrintCallback (PrintCallback callback);
    void setErrorCallback (ErrorCallback callback);

    // Completes the word at the request's cursor from the live state: for
    // "name." or "name:" the fields of the global table name, or of the
    // global that a local alias in the code before the cursor stands for;
    // otherwise the globals. At most maxItems (at least 1) items, sorted by
    // label. Runs no script code apart from an __index of the global table
    // when a name is looked up.
    std::vector<CompletionItem> complete (const CompletionRequest& request);
    // The string keys of the global table that start with prefix, at most
    // limit of them in the table's own order, then sorted by label.
    std::vector<CompletionItem> completeGlobals (const std::string& prefix, std::size_t limit);
    // The same over the fields of the global named globalName (one global
    // access, the name not split); empty when that is no table.
    std::vector<CompletionItem> completeMembers (const std::string& globalName, const std::string& memberPrefix,
                                                 std::size_t limit);

    // Ends a script that runs now and every later one with the error
    // "runtime stopped": an instruction-count hook checks the flag, so even
    // `while true do end` returns. Safe from any thread; it stays set, for a
    // runtime that is being shut down.
    void requestStop() noexcept;
    bool isStopRequested() const noexcept;

    // The same for a while: from beginInterrupt until the matching
    // endInterrupt, the script that runs now and every script and timer
    // that runs meanwhile end with "runtime stopped". Building a fresh state
    // in reset is never stopped, so a reset made meanwhile succeeds. Calls
    // nest; beginInterrupt is safe from any thread.
    void beginInterrupt() noexcept;
    void endInterrupt() noexcept;
    bool isInterrupted() const noexcept;

    // Calls clock.resume (id, value); false when it is missing or fails (its
    // error text goes to the error callback first).
    bool callClockResume (std::int32_t id, double value);
    // Calls metro.event.tick (index, stage), both counted from 1.
    bool callMetroTick (std::int32_t index, std::int32_t stage);
    // Calls clock.transport[field] ("start" or "stop") on the given thread of
    // the state, the one a binding runs on. No handler installed is success.
    bool callClockTransport (lua_State* thread, const char* field);

    // Prepares a state that has the standard libraries (and, for scripts to
    // run, the bindings): runs the clock/metro prelude, puts the embedded
    // core modules into package.preload and runs the core-library prelude
    // that loads them into globals. Throws std::runtime_error.
    static void loadPreludes (lua_State* L);

    // For the bindings and code completion, on the runtime's thread. The
    // state is null only after a reset failed.
    lua_State* luaState() const noexcept { return state; }
    ClockScheduler& clockScheduler() noexcept { return clocks; }
    MetroScheduler& metroScheduler() noexcept { return metros; }
    RuntimeHostApi& hostApi() noexcept { return *host; }

    // Hand text to the callbacks when installed; whatever a callback throws
    // stops here, so these are safe inside Lua C functions.
    void emitPrint (const char* stream, const char* text, std::size_t length) noexcept;
    void emitError (const char* text, std::size_t length) noexcept;

    // The runtime that owns a Lua state or one of its coroutines. Kept where
    // scripts cannot reach it, so a script cannot forge it.
    static LuaRuntime* fromState (lua_State* L) noexcept;

private:
    enum class CallOutcome
    {
        called,
        missing,
        failed,
    };

    struct LuaArgument;

    lua_State* createState();
    void recreateState();
    void closeState() noexcept;

    // Fills a fresh state with the `tavi` and `o` tables and `print`. Runs
    // inside a protected call.
    void registerBindings (lua_State* L);

    // Looks a function up along a path of fields from a global and calls it
    // with the arguments, all in protected mode.
    CallOutcome callPath (lua_State* thread, const char* const* path, int pathLength, bool nilIsNoHandler,
                          const LuaArgument* arguments, int argumentCount);

    static int openStateEntry (lua_State* L);
    static int callPathEntry (lua_State* L);
    static int executeMessageHandler (lua_State* L);
    static void stopHook (lua_State* L, lua_Debug* ar);
    bool mustStop() const noexcept;

    lua_State* state = nullptr;
    ClockScheduler clocks;
    MetroScheduler metros;
    std::unique_ptr<RuntimeHostApi> host;
    PrintCallback printCallback;
    ErrorCallback errorCallback;

    std::atomic<bool> stopRequested { false };
    std::atomic<int> interrupts { 0 };
    // While a fresh state runs its preludes, which an interrupt must not end.
    bool buildingState = false;
    // The length of the message at the head of the text that the execute
    // message handler returns; npos when no handler ran.
    std::size_t pendingMessageLength = std::string::npos;
};

} // namespace tavi
