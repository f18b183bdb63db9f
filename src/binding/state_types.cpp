// GameState, Ant, Entity and TurnStats: read-only views of one snapshot.
//
// A GameState owns its Snapshot. An Ant carries a copy of its own fields and
// its field-of-vision entries inline (one block per ant), so ants kept across
// turns do not pin the whole snapshot; an Entity holds one EntityView and a
// TurnStats one TurnStats. None of them holds a Python reference, so none is
// a GC type. Every attribute read builds new Python objects.
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "engine/ant_id.hpp"
#include "engine/error.hpp"
#include "binding/classes.hpp"
#include "binding/errors.hpp"
#include "pyglue/numbers.hpp"

namespace tarvik::py {

namespace {

// The Snapshot lives inside the Python block. Because allocate_object runs no C++ constructors,
// new_game_state placement-constructs it and state_dealloc destroys it by hand.
struct GameStateObject {
    PyObject_HEAD
    BorrowState borrow;
    tarvik::Snapshot snapshot;
};

struct AntObject {
    PyObject_VAR_HEAD  // ob_size: entries in the field of vision
    BorrowState borrow;
    // These fields are copied out of the AntView at creation, so reading them never touches the
    // snapshot the ant came from.
    tarvik::AntId id;
    std::uint64_t row;
    std::uint64_t col;
    std::uint64_t player;
    bool alive;

    // The entries follow the fixed part (tp_itemsize each).
    const tarvik::EntityView* seen() const noexcept {
        // The entries start right after the fixed part. The static_assert below keeps that start
        // aligned for EntityView.
        return reinterpret_cast<const tarvik::EntityView*>(reinterpret_cast<const char*>(this) +
                                                           sizeof(AntObject));
    }
    tarvik::EntityView* seen() noexcept {
        return reinterpret_cast<tarvik::EntityView*>(reinterpret_cast<char*>(this) + sizeof(AntObject));
    }
};
// If AntObject's size were not a multiple of EntityView's alignment, seen() would return a
// misaligned address. This assertion stops the build instead.
static_assert(sizeof(AntObject) % alignof(tarvik::EntityView) == 0);

struct EntityObject {
    PyObject_HEAD
    BorrowState borrow;
    // One EntityView is copied in by value; an Entity object owns nothing else.
    tarvik::EntityView view;
};

struct TurnStatsObject {
    PyObject_HEAD
    BorrowState borrow;
    tarvik::TurnStats stats;
};

// ---- value conversions -------------------------------------------------

PyObject* new_bool(bool value) { return Py_NewRef(value ? Py_True : Py_False); }

// Builds a str with a maximum character of 127, so its storage is one byte per character and the
// text's bytes are copied straight in. The text must therefore be ASCII.
PyObject* new_ascii(std::string_view text) {
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (str != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(str), text.data(), text.size());
    return str;
}

// Entity objects are created here for field-of-vision reads; the class itself has no Python
// constructor.
PyObject* new_entity(const tarvik::EntityView& view) {
    EntityObject* obj = allocate_object<EntityObject>(cached_class(ClassId::Entity));
    if (obj == nullptr) return nullptr;
    obj->view = view;
    return reinterpret_cast<PyObject*>(obj);
}

PyObject* new_turn_stats(const tarvik::TurnStats& stats) {
    TurnStatsObject* obj = allocate_object<TurnStatsObject>(cached_class(ClassId::TurnStats));
    if (obj == nullptr) return nullptr;
    obj->stats = stats;
    return reinterpret_cast<PyObject*>(obj);
}

// Allocates one variable-size block with count EntityView slots after the fixed part, then copies
// the ant's entries in. For example, an ant seeing 3 entities gets sizeof(AntObject) + 3 *
// sizeof(EntityView) bytes with ob_size 3. With count 0 nothing is copied.
PyObject* new_ant(const tarvik::AntView& view, const tarvik::EntityView* seen) {
    const auto count = static_cast<Py_ssize_t>(view.seen_count);
    AntObject* obj = allocate_object<AntObject>(cached_class(ClassId::Ant), count, sizeof(tarvik::EntityView));
    if (obj == nullptr) return nullptr;
    obj->id = view.id;
    obj->row = view.row;
    obj->col = view.col;
    obj->player = view.player;
    obj->alive = view.alive;
    if (count > 0) std::memcpy(obj->seen(), seen, view.seen_count * sizeof(tarvik::EntityView));
    return reinterpret_cast<PyObject*>(obj);
}

// A new list of new objects made by `make` from each element.
template <class T, class Make>
PyObject* new_object_list(const T* items, std::size_t count, Make make) {
    // PyList_New leaves every slot null, and PyList_SET_ITEM takes over each new reference. On a
    // failure midway, the Ref drops the list, and list deallocation skips the slots that are still
    // null.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(count)));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* item = make(items[i]);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// ---- attribute reads ---------------------------------------------------

// Every read holds a shared borrow of the object for its length.
template <class Obj, PyObject* (*Read)(const Obj&)>
PyObject* getter(PyObject* self, void*) {
    // Every attribute uses this getter: it casts self to the layout, takes a shared borrow for the
    // whole read and calls Read. Exceptions thrown by Read, such as EngineError for a malformed
    // snapshot, become Python errors through guarded.
    return guarded([&]() -> PyObject* {
        auto* obj = reinterpret_cast<Obj*>(self);
        SharedBorrow borrow(obj->borrow);
        if (!borrow) return nullptr;
        return Read(*obj);
    });
}

// Builds a read-only attribute entry; with no setter, assigning the attribute from Python fails.
template <class Obj, PyObject* (*Read)(const Obj&)>
constexpr PyGetSetDef attribute(const char* name, const char* doc) {
    return PyGetSetDef{name, getter<Obj, Read>, nullptr, doc, nullptr};
}

// GameState

using State = GameStateObject;

PyObject* state_turn(const State& s) { return new_int(s.snapshot.turn); }
PyObject* state_scores(const State& s) { return new_int_list(s.snapshot.scores); }
PyObject* state_hive(const State& s) { return new_int_list(s.snapshot.hive); }
PyObject* state_finished(const State& s) { return new_bool(s.snapshot.finished); }

// Returns one list of Ant objects per player. player_begin holds players + 1 offsets into ants,
// and player p owns ants[player_begin[p], player_begin[p+1]). For example, with two players and
// offsets {0, 3, 5}, player 0 gets ants 0 to 2 and player 1 gets ants 3 and 4.
PyObject* state_ants(const State& s) {
    const tarvik::Snapshot& snap = s.snapshot;
    const std::uint64_t players = snap.players();
    // The offsets are checked before any of them is used as an index, because a malformed snapshot
    // would otherwise read outside ants. The failure is thrown as EngineError.
    if (snap.player_begin.size() != players + 1 || snap.player_begin.back() > snap.ants.size()) {
        throw tarvik::EngineError("Snapshot ant groups do not match the player count");
    }
    Ref outer = Ref::steal(PyList_New(static_cast<Py_ssize_t>(players)));
    if (!outer) return nullptr;
    for (std::uint64_t p = 0; p < players; ++p) {
        const std::uint64_t begin = snap.player_begin[p];
        const std::uint64_t end = snap.player_begin[p + 1];
        if (begin > end) throw tarvik::EngineError("Snapshot ant groups are out of order");
        PyObject* inner = new_object_list(snap.ants.data() + begin, end - begin, [&](const tarvik::AntView& ant) {
            // The same check for each ant's field of vision. It is written as a subtraction so
            // that seen_begin + seen_count cannot overflow.
            if (ant.seen_begin > snap.seen.size() || ant.seen_count > snap.seen.size() - ant.seen_begin) {
                throw tarvik::EngineError("Snapshot field of vision out of range");
            }
            return new_ant(ant, snap.seen.data() + ant.seen_begin);
        });
        // On failure, the outer Ref drops the partly filled outer list together with the inner
        // lists already stored in it.
        if (inner == nullptr) return nullptr;
        PyList_SET_ITEM(outer.get(), static_cast<Py_ssize_t>(p), inner);
    }
    return outer.release();
}

// Returns one new TurnStats object per element of the snapshot's turn_stats.
PyObject* state_turn_stats(const State& s) {
    return new_object_list(s.snapshot.turn_stats.data(), s.snapshot.turn_stats.size(), new_turn_stats);
}

// Returns None until the game has finished. Otherwise it returns a new FinishedReason object,
// which compares equal to the class member but is not identical to it.
PyObject* state_finished_reason(const State& s) {
    if (!s.snapshot.finished_reason) Py_RETURN_NONE;
    return new_finished_reason(*s.snapshot.finished_reason);
}

// Returns None when the snapshot holds no winner.
PyObject* state_winner(const State& s) {
    if (!s.snapshot.winner) Py_RETURN_NONE;
    return new_int(*s.snapshot.winner);
}

PyGetSetDef state_getset[] = {
    attribute<State, state_turn>("turn", "The current turn."),
    attribute<State, state_scores>("scores", "The scores for each player where the index is the player number."),
    attribute<State, state_ants>("ants", "The ants for each player where the index is the player number."),
    attribute<State, state_hive>(
        "hive", "The number of ants in the hive for each player where the index is the player number."),
    attribute<State, state_turn_stats>("turn_stats",
                                       "The turn stats for each player where the index is the player number."),
    attribute<State, state_finished>("finished", "Whether the game has finished."),
    attribute<State, state_finished_reason>("finished_reason",
                                            "The reason the game finished. `None` if the game has not finished."),
    attribute<State, state_winner>("winner",
                                   "The player that won the game. `None` if the game has not finished or if the "
                                   "game finished without a winner."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Runs the Snapshot destructor by hand because the snapshot was placement-constructed.
// free_plain_object then frees the block and drops the class reference.
void state_dealloc(PyObject* self) {
    reinterpret_cast<GameStateObject*>(self)->snapshot.~Snapshot();
    free_plain_object(self);
}

// Ant

PyObject* ant_id(const AntObject& a) {
    // The id text has a fixed length, so an ASCII str of exactly that size is allocated and
    // format_ant_id writes the characters into its buffer.
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(tarvik::kAntIdTextLength), 127);
    if (str != nullptr) tarvik::format_ant_id(a.id, reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(str)));
    return str;
}
PyObject* ant_row(const AntObject& a) { return new_int(a.row); }
PyObject* ant_col(const AntObject& a) { return new_int(a.col); }
PyObject* ant_player(const AntObject& a) { return new_int(a.player); }
PyObject* ant_alive(const AntObject& a) { return new_bool(a.alive); }
PyObject* ant_field_of_vision(const AntObject& a) {
    // Py_SIZE is the entry count set at allocation, so the list holds one new Entity per stored
    // EntityView.
    return new_object_list(a.seen(), static_cast<std::size_t>(Py_SIZE(&a)), new_entity);
}

PyGetSetDef ant_getset[] = {
    attribute<AntObject, ant_id>("id", "The unique identifier for the ant."),
    attribute<AntObject, ant_row>("row", "The row of the location of the ant."),
    attribute<AntObject, ant_col>("col", "The column of the location of the ant."),
    attribute<AntObject, ant_player>("player", "The player who owns the ant."),
    attribute<AntObject, ant_alive>("alive", "Whether the ant is alive."),
    attribute<AntObject, ant_field_of_vision>(
        "field_of_vision", "The field of vision for the ant as a list of entities the ant can see."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Entity

PyObject* entity_name(const EntityObject& e) { return new_ascii(tarvik::entity_name(e.view.kind)); }
PyObject* entity_row(const EntityObject& e) { return new_int(e.view.row); }
PyObject* entity_col(const EntityObject& e) { return new_int(e.view.col); }
// When has_owner() is false, both player and alive report None rather than the stored fields.
PyObject* entity_player(const EntityObject& e) {
    if (!e.view.has_owner()) Py_RETURN_NONE;
    return new_int(e.view.player);
}
PyObject* entity_alive(const EntityObject& e) {
    if (!e.view.has_owner()) Py_RETURN_NONE;
    return new_bool(e.view.alive);
}

PyGetSetDef entity_getset[] = {
    attribute<EntityObject, entity_name>("name", "The name of the entity."),
    attribute<EntityObject, entity_row>("row", "The row of the location of the entity."),
    attribute<EntityObject, entity_col>("col", "The column of the location of the entity."),
    attribute<EntityObject, entity_player>(
        "player",
        "The player who owns the entity, if applicable. For example, food does not belong to a player."),
    attribute<EntityObject, entity_alive>(
        "alive", "Whether the entity is alive, if applicable. For example, food does not have an alive state."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// TurnStats

template <std::uint64_t tarvik::TurnStats::*Field>
PyObject* stat(const TurnStatsObject& t) {
    // One template serves every counter: Field is a pointer to a uint64_t member of TurnStats, so
    // stat<&TurnStats::ants_killed> reads that counter.
    return new_int(t.stats.*Field);
}

using tarvik::TurnStats;
PyGetSetDef turn_stats_getset[] = {
    attribute<TurnStatsObject, stat<&TurnStats::turn>>("turn", "The turn number."),
    attribute<TurnStatsObject, stat<&TurnStats::food_harvested>>("food_harvested", "The number of food harvested."),
    attribute<TurnStatsObject, stat<&TurnStats::ants_spawned>>("ants_spawned", "The number of ants spawned."),
    attribute<TurnStatsObject, stat<&TurnStats::ants_killed>>("ants_killed", "The number of ants killed."),
    attribute<TurnStatsObject, stat<&TurnStats::hills_razed>>("hills_razed", "The number of hills razed."),
    attribute<TurnStatsObject, stat<&TurnStats::ants_lost>>("ants_lost", "The number of ants lost."),
    attribute<TurnStatsObject, stat<&TurnStats::hills_lost>>("hills_lost", "The number of hills lost."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- the classes -------------------------------------------------------

constexpr unsigned kFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;

PyType_Slot state_slots[] = {
    {Py_tp_doc, const_cast<char*>("Represents the state of the game.")},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(state_dealloc)},
    {Py_tp_getset, state_getset},
    {0, nullptr},
};
PyType_Slot ant_slots[] = {
    {Py_tp_doc, const_cast<char*>("Represents an ant in the game state.")},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(free_plain_object)},
    {Py_tp_getset, ant_getset},
    {0, nullptr},
};
PyType_Slot entity_slots[] = {
    {Py_tp_doc, const_cast<char*>("Represents an entity in the game state.")},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(free_plain_object)},
    {Py_tp_getset, entity_getset},
    {0, nullptr},
};
PyType_Slot turn_stats_slots[] = {
    {Py_tp_doc, const_cast<char*>("Represents the statistics for a turn for a player.")},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(free_plain_object)},
    {Py_tp_getset, turn_stats_getset},
    {0, nullptr},
};

PyType_Spec state_spec = {"tarvik_engine.GameState", sizeof(GameStateObject), 0, kFlags, state_slots};
// The item size tells Python that each Ant instance carries ob_size EntityView entries after the
// fixed AntObject part.
PyType_Spec ant_spec = {"tarvik_engine.Ant", sizeof(AntObject), sizeof(tarvik::EntityView), kFlags, ant_slots};
PyType_Spec entity_spec = {"tarvik_engine.Entity", sizeof(EntityObject), 0, kFlags, entity_slots};
PyType_Spec turn_stats_spec = {"tarvik_engine.TurnStats", sizeof(TurnStatsObject), 0, kFlags, turn_stats_slots};

}  // namespace

PyObject* build_game_state_class() { return PyType_FromSpec(&state_spec); }
PyObject* build_ant_class() { return PyType_FromSpec(&ant_spec); }
PyObject* build_entity_class() { return PyType_FromSpec(&entity_spec); }
PyObject* build_turn_stats_class() { return PyType_FromSpec(&turn_stats_spec); }

// Uses the cached GameState class, so it works only once the module has built that class. The
// snapshot is moved in with placement new, because allocate_object sets up only the header and the
// borrow state.
PyObject* new_game_state(tarvik::Snapshot&& snapshot) {
    GameStateObject* obj = allocate_object<GameStateObject>(cached_class(ClassId::GameState));
    if (obj == nullptr) return nullptr;
    new (&obj->snapshot) tarvik::Snapshot(std::move(snapshot));
    return reinterpret_cast<PyObject*>(obj);
}

}  // namespace tarvik::py
