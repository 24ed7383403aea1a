/*
 * Builds, runs and tears down the runtime's single Lua state. createState makes a state and stores
 * this runtime's pointer in its extra space. It then opens the libraries and bindings inside a
 * protected call, installs the stop hook and runs the preludes; any failure closes the half-built
 * state and throws. execute runs script chunks with a message handler that appends a traceback.
 * tick drains the clock and metro schedulers into Lua calls made through callPath, each protected,
 * with failures going to the error callback. The stop flag and the interrupt counter are only read
 * by the instruction hook.
 */
#include "LuaRuntime.h"

#include "DefaultRuntimeHostApi.h"
#include "EmbeddedCoreModules.h"
#include "LuaGuard.h"
#include "LuaPreludes.h"
#include "LuaText.h"

#include <lua.hpp>

#include <stdexcept>
#include <string_view>
#include <utility>

namespace tavi
{
namespace
{

// How often the stop flag is checked, in Lua instructions.
constexpr int stopCheckInstructions = 1000;

// Deleter for OwnedState, so a state whose setup throws is closed by unique_ptr.
struct StateCloser
{
    void operator() (lua_State* L) const noexcept { lua_close (L); }
};

// A state that is not yet the runtime's: closed again when filling it fails.
using OwnedState = std::unique_ptr<lua_State, StateCloser>;

// The text of the value at index. Only strings are read: converting another
// value could raise outside a protected call.
std::string textAt (lua_State* L, int index)
{
    if (lua_type (L, index) != LUA_TSTRING)
        return "(error object is not a string)";
    std::size_t length = 0;
    const char* text = lua_tolstring (L, index, &length);
    return std::string (text, length);
}

// Passed to callPathEntry as light userdata; it lives on callPath's stack only for the protected
// call. arguments is untyped because LuaArgument is private to LuaRuntime, and callPathEntry casts
// it back.
struct CallPathRequest
{
    const char* const* path;
    int pathLength;
    // When set, a nil at the end of the path counts as called rather than missing.
    bool nilIsNoHandler;
    const void* arguments;
    int argumentCount;
};

} // namespace

// A tagged number: isInteger decides which field is pushed, so ids and stages reach Lua as
// integers rather than floats.
struct LuaRuntime::LuaArgument
{
    bool isInteger;
    lua_Integer integer;
    lua_Number number;
};

// Members initialise in declaration order, clocks before metros, so clocks copies timeSource
// before metros moves from it.
LuaRuntime::LuaRuntime (std::unique_ptr<RuntimeHostApi> hostApi, SteadyTimeSource timeSource)
    : clocks (timeSource),
      metros (std::move (timeSource)),
      host (hostApi != nullptr ? std::move (hostApi) : makeDefaultRuntimeHostApi())
{
    state = createState();
}

LuaRuntime::~LuaRuntime()
{
    // First, so finalizers that scripts installed still find the host
    // interface, the schedulers and the callbacks.
    closeState();
}

LuaRuntime* LuaRuntime::fromState (lua_State* L) noexcept
{
    // Coroutines copy the main thread's extra space when they are created.
    return *static_cast<LuaRuntime**> (lua_getextraspace (L));
}

lua_State* LuaRuntime::createState()
{
    // Until release, any throw below closes the state.
    OwnedState owned (luaL_newstate());
    if (owned == nullptr)
        throw std::runtime_error ("failed to create Lua state");

    lua_State* L = owned.get();
    *static_cast<LuaRuntime**> (lua_getextraspace (L)) = this;

    lua_pushcfunction (L, errorTextHandler);
    lua_pushcfunction (L, openStateEntry);
    // The handler sits at index 1, so any raised error arrives as text.
    if (lua_pcall (L, 0, 0, 1) != LUA_OK)
        throw std::runtime_error ("failed to create Lua state: " + textAt (L, -1));
    lua_settop (L, 0);

    // The hook goes in before the preludes run, so a stop request can end prelude code too;
    // buildingState keeps interrupts from doing so during a reset.
    lua_sethook (L, stopHook, LUA_MASKCOUNT, stopCheckInstructions);
    loadPreludes (L);
    return owned.release();
}

// Runs inside createState's protected call, so a memory error in luaL_openlibs or the bindings
// comes back as an error status.
int LuaRuntime::openStateEntry (lua_State* L)
{
    luaL_openlibs (L);
    LuaRuntime* runtime = fromState (L);
    lua_pushlightuserdata (L, runtime);
    // Unlike the extra space, this light userdata is visible to scripts as a global.
    lua_setglobal (L, "__tavi_host");
    runtime->registerBindings (L);
    return 0;
}

namespace
{

// Loads a prelude (its own text is its chunk name) and runs it; on failure
// throws failurePrefix followed by Lua's error text.
void runPrelude (lua_State* L, std::string_view source, const char* failurePrefix)
{
    const int base = lua_gettop (L);
    lua_pushcfunction (L, errorTextHandler);
    // The chunk name is source.data(): the NUL that follows each prelude text makes it a valid C
    // string. Mode "t" refuses precompiled chunks.
    int status = luaL_loadbufferx (L, source.data(), source.size(), source.data(), "t");
    if (status == LUA_OK)
        status = lua_pcall (L, 0, 0, base + 1);
    if (status != LUA_OK)
    {
        // The text is copied before lua_settop pops the string it points into.
        auto message = failurePrefix + textAt (L, -1);
        lua_settop (L, base);
        throw std::runtime_error (message);
    }
    lua_settop (L, base);
}

// The result travels back as an integer from the protected function, because no C++ exception may
// leave a Lua C function.
enum class PreloadOutcome : lua_Integer
{
    registered,
    noPackage,
    noPreload,
};

// Stores the embedded module loader in package.preload under every module's
// name. In protected mode: touching the tables can run out of memory.
int registerCoreModulesEntry (lua_State* L)
{
    lua_getglobal (L, "package");
    if (! lua_istable (L, -1))
    {
        lua_pushinteger (L, static_cast<lua_Integer> (PreloadOutcome::noPackage));
        return 1;
    }
    lua_getfield (L, -1, "preload");
    if (! lua_istable (L, -1))
    {
        lua_pushinteger (L, static_cast<lua_Integer> (PreloadOutcome::noPreload));
        return 1;
    }

    const auto* modules = getEmbeddedCoreModules();
    for (std::size_t i = 0; i < getEmbeddedCoreModuleCount(); ++i)
    {
        lua_pushlstring (L, modules[i].name.data(), modules[i].name.size());
        lua_pushcfunction (L, loadEmbeddedCoreModule);
        // With the name and loader pushed, -3 is package.preload. Every module name maps to the
        // same loadEmbeddedCoreModule.
        lua_settable (L, -3);
    }
    lua_pushinteger (L, static_cast<lua_Integer> (PreloadOutcome::registered));
    return 1;
}

} // namespace

// Order matters: the core prelude requires the modules, so package.preload must be filled first.
void LuaRuntime::loadPreludes (lua_State* L)
{
    runPrelude (L, clockMetroPreludeSource(), "failed to load builtin clock/metro lua: ");

    if (getEmbeddedCoreModuleCount() == 0)
        throw std::runtime_error ("no embedded core lua modules available");

    const int base = lua_gettop (L);
    lua_pushcfunction (L, errorTextHandler);
    lua_pushcfunction (L, registerCoreModulesEntry);
    if (lua_pcall (L, 0, 1, base + 1) != LUA_OK)
    {
        auto message = "failed to load core lua libs: " + textAt (L, -1);
        lua_settop (L, base);
        throw std::runtime_error (message);
    }
    // Read before lua_settop pops the result.
    const auto outcome = static_cast<PreloadOutcome> (lua_tointeger (L, -1));
    lua_settop (L, base);
    if (outcome == PreloadOutcome::noPackage)
        throw std::runtime_error ("lua package table not available");
    if (outcome == PreloadOutcome::noPreload)
        throw std::runtime_error ("lua package.preload table not available");

    runPrelude (L, coreLibraryPreludeSource(), "failed to load core lua libs: ");
}

void LuaRuntime::closeState() noexcept
{
    if (state == nullptr)
        return;
    lua_close (state);
    state = nullptr;
}

// Closing first lets finalizers run while the schedulers still exist; clearing afterwards drops
// whatever they scheduled. If createState throws, state stays null, because closeState already
// reset it.
void LuaRuntime::recreateState()
{
    closeState();
    // Finalizers of the old state may have scheduled timers for coroutines
    // that no longer exist.
    clocks.clear();
    metros.clear();
    // While true, mustStop ignores interrupts, so a reset made during an interrupt can still run
    // its preludes.
    buildingState = true;
    try
    {
        state = createState();
    }
    catch (...)
    {
        buildingState = false;
        throw;
    }
    buildingState = false;
}

void LuaRuntime::reset()
{
    clocks.clear();
    metros.clear();
    recreateState();
}

void LuaRuntime::setPrintCallback (PrintCallback callback)
{
    printCallback = std::move (callback);
}

void LuaRuntime::setErrorCallback (ErrorCallback callback)
{
    errorCallback = std::move (callback);
}

void LuaRuntime::requestStop() noexcept
{
    // Relaxed order is enough: no other data is published through the flag.
    stopRequested.store (true, std::memory_order_relaxed);
}

bool LuaRuntime::isStopRequested() const noexcept
{
    return stopRequested.load (std::memory_order_relaxed);
}

void LuaRuntime::beginInterrupt() noexcept
{
    // A counter rather than a flag lets interrupts nest: after two begins and one end,
    // isInterrupted is still true.
    interrupts.fetch_add (1, std::memory_order_relaxed);
}

void LuaRuntime::endInterrupt() noexcept
{
    interrupts.fetch_sub (1, std::memory_order_relaxed);
}

bool LuaRuntime::isInterrupted() const noexcept
{
    return interrupts.load (std::memory_order_relaxed) > 0;
}

bool LuaRuntime::mustStop() const noexcept
{
    // A stop request ends even a state that is being built; an interrupt does not.
    return isStopRequested() || (isInterrupted() && ! buildingState);
}

void LuaRuntime::stopHook (lua_State* L, lua_Debug*)
{
    const auto* runtime = fromState (L);
    if (runtime == nullptr)
        return;
    if (! runtime->mustStop())
    {
        // An interrupt that has ended left this thread checking every
        // instruction: back to the usual pace.
        if (lua_gethookcount (L) == 1)
            lua_sethook (L, stopHook, LUA_MASKCOUNT, stopCheckInstructions);
        return;
    }

    // From now on every instruction of this thread raises, so a loop that
    // catches the error with pcall cannot keep going.
    lua_sethook (L, stopHook, LUA_MASKCOUNT, 1);
    lua_pushliteral (L, "runtime stopped");
    lua_error (L);
}

void LuaRuntime::emitPrint (const char* stream, const char* text, std::size_t length) noexcept
{
    if (! printCallback)
        return;
    // This runs inside Lua C functions: nothing may propagate from here, and a
    // console line that cannot be delivered is dropped.
    try
    {
        printCallback (std::string (stream), std::string (text, length));
    }
    catch (...)
    {
    }
}

void LuaRuntime::emitError (const char* text, std::size_t length) noexcept
{
    if (! errorCallback)
        return;
    try
    {
        errorCallback (std::string (text, length));
    }
    catch (...)
    {
    }
}

// Produces "message\ntraceback" and records the message's length, so execute can split the two.
// Example: for "x:1: boom", the length is 9 and text[9] is the newline.
int LuaRuntime::executeMessageHandler (lua_State* L)
{
    pushErrorText (L, 1);
    std::size_t messageLength = 0;
    // pushErrorText always pushes a string, so this call only measures it.
    lua_tolstring (L, -1, &messageLength);
    lua_pushliteral (L, "\n");
    // Level 1 is the function that raised the error.
    luaL_traceback (L, L, nullptr, 1);
    lua_concat (L, 3);

    if (auto* runtime = fromState (L))
        runtime->pendingMessageLength = messageLength;
    return 1;
}

ExecuteResult LuaRuntime::execute (const std::string& code, const std::string& chunkName)
{
    ExecuteResult result;
    lua_State* L = state;
    if (L == nullptr)
    {
        result.message = "Lua state unavailable";
        return result;
    }

    const int base = lua_gettop (L);
    lua_pushcfunction (L, executeMessageHandler);

    // Source text only: precompiled chunks can crash the interpreter.
    int status = luaL_loadbufferx (L, code.data(), code.size(), chunkName.c_str(), "t");
    if (status == LUA_OK)
    {
        // Reset before each run so a length recorded by an earlier chunk is never used to split
        // this one.
        pendingMessageLength = std::string::npos;
        status = lua_pcall (L, 0, 0, base + 1);
        if (status == LUA_OK)
        {
            lua_settop (L, base);
            result.ok = true;
            return result;
        }
    }

    const StackRestorer restorer { L, base };
    auto text = textAt (L, -1);
    // The split applies only to a runtime error whose recorded length lands on the newline the
    // handler inserted. A memory error or a failed handler leaves npos or a mismatch, and the text
    // is then returned whole.
    const bool handled = status == LUA_ERRRUN && pendingMessageLength < text.size() && text[pendingMessageLength] == '\n';
    if (handled)
    {
        result.message = text.substr (0, pendingMessageLength);
        result.traceback = std::move (text);
    }
    else
    {
        // A load error, or an error the handler could not describe (out of
        // memory, an error inside the handler): no traceback.
        result.message = std::move (text);
    }
    return result;
}

// Walks the path one field at a time; each lookup replaces the table with its field, so only one
// value stays on the stack. A field lookup may run an __index metamethod.
int LuaRuntime::callPathEntry (lua_State* L)
{
    const auto& request = *static_cast<const CallPathRequest*> (lua_touserdata (L, 1));
    const auto* arguments = static_cast<const LuaArgument*> (request.arguments);

    lua_getglobal (L, request.path[0]);
    for (int i = 1; i < request.pathLength; ++i)
    {
        if (! lua_istable (L, -1))
        {
            lua_pushinteger (L, static_cast<lua_Integer> (CallOutcome::missing));
            return 1;
        }
        lua_getfield (L, -1, request.path[i]);
        lua_remove (L, -2);
    }

    if (request.nilIsNoHandler && lua_isnil (L, -1))
    {
        lua_pushinteger (L, static_cast<lua_Integer> (CallOutcome::called));
        return 1;
    }
    // Anything callable only through __call also counts as missing.
    if (lua_type (L, -1) != LUA_TFUNCTION)
    {
        lua_pushinteger (L, static_cast<lua_Integer> (CallOutcome::missing));
        return 1;
    }

    for (int i = 0; i < request.argumentCount; ++i)
    {
        if (arguments[i].isInteger)
            lua_pushinteger (L, arguments[i].integer);
        else
            lua_pushnumber (L, arguments[i].number);
    }
    // Unprotected here, because a raise unwinds to callPath's lua_pcall, which turns it into the
    // failed outcome.
    lua_call (L, request.argumentCount, 0);
    lua_pushinteger (L, static_cast<lua_Integer> (CallOutcome::called));
    return 1;
}

LuaRuntime::CallOutcome LuaRuntime::callPath (lua_State* thread, const char* const* path, int pathLength,
                                              bool nilIsNoHandler, const LuaArgument* arguments, int argumentCount)
{
    // Makes room for the handler, the entry function and the request.
    if (thread == nullptr || ! lua_checkstack (thread, 4))
        return CallOutcome::missing;

    const CallPathRequest request { path, pathLength, nilIsNoHandler, arguments, argumentCount };
    const int base = lua_gettop (thread);
    lua_pushcfunction (thread, errorTextHandler);
    lua_pushcfunction (thread, callPathEntry);
    // The light userdata points at this frame's request, which stays valid because the protected
    // call returns before the frame ends.
    lua_pushlightuserdata (thread, const_cast<CallPathRequest*> (&request));

    auto outcome = CallOutcome::failed;
    if (lua_pcall (thread, 1, 1, base + 1) == LUA_OK)
    {
        outcome = static_cast<CallOutcome> (lua_tointeger (thread, -1));
    }
    else
    {
        std::size_t length = 0;
        // The message handler normally produced a string; any other value is reported as empty
        // text.
        const char* text = lua_type (thread, -1) == LUA_TSTRING ? lua_tolstring (thread, -1, &length) : "";
        emitError (text, length);
    }
    // Pops the handler together with the result or the error text.
    lua_settop (thread, base);
    return outcome;
}

bool LuaRuntime::callClockResume (std::int32_t id, double value)
{
    static const char* const path[] = { "clock", "resume" };
    // id goes in as an integer and value as a float.
    const LuaArgument arguments[] = { { true, id, 0.0 }, { false, 0, value } };
    return callPath (state, path, 2, false, arguments, 2) == CallOutcome::called;
}

bool LuaRuntime::callMetroTick (std::int32_t index, std::int32_t stage)
{
    static const char* const path[] = { "metro", "event", "tick" };
    const LuaArgument arguments[] = { { true, index, 0.0 }, { true, stage, 0.0 } };
    return callPath (state, path, 3, false, arguments, 2) == CallOutcome::called;
}

// The path is built per call because field varies; a missing handler counts as success.
bool LuaRuntime::callClockTransport (lua_State* thread, const char* field)
{
    const char* const path[] = { "clock", "transport", field };
    return callPath (thread, path, 3, true, nullptr, 0) == CallOutcome::called;
}

bool LuaRuntime::hasPendingTimers() const
{
    return clocks.pendingTimers() > 0 || metros.activeMetros() > 0;
}

void LuaRuntime::tick()
{
    if (state == nullptr)
        return;

    // When clock.resume fails, callPath has already emitted Lua's text, so this generic line
    // follows it; when it is missing, this line is the only report.
    clocks.collectDue ([this] (std::int32_t id, double value) {
        static constexpr char failure[] = "clock.resume callback failed";
        if (! callClockResume (id, value))
            emitError (failure, sizeof (failure) - 1);
    });

    // Scripts count metro indices and stages from 1.
    metros.collectDue ([this] (std::int32_t index, std::int32_t stage) {
        // Adding in unsigned arithmetic wraps instead of overflowing a signed integer: index 0
        // becomes 1, and INT32_MAX becomes INT32_MIN.
        const auto scriptIndex = static_cast<std::int32_t> (static_cast<std::uint32_t> (index) + 1u);
        const auto scriptStage = static_cast<std::int32_t> (static_cast<std::uint32_t> (stage) + 1u);
        static constexpr char failure[] = "metro.event.tick callback failed";
        if (! callMetroTick (scriptIndex, scriptStage))
            emitError (failure, sizeof (failure) - 1);
    });
}

} // namespace tavi
