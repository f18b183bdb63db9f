// The replay recorder and the replay file writer.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>

#include "check.hpp"
#include "engine/error.hpp"
#include "engine/map_parser.hpp"
#include "engine/replay.hpp"
#include "engine/replay_writer.hpp"

using namespace tarvik;

namespace {

// Two fixed ids, so that the events of the two ants can be told apart in the expected text;
// kSmallGame shows how each one is rendered as an entity_id string.
const AntId kIdA = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const AntId kIdB = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x46, 0x97,
                    0x88, 0x79, 0x6a, 0x5b, 0x4c, 0x3d, 0x2e, 0x1f};

// Scratch directory for one test. mkdtemp replaces the trailing XXXXXX in place, so the template
// has to be a writable array rather than a literal. The destructor removes the directory and
// everything in it when the test's scope ends.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char name[] = "/tmp/tarvik-replay-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    // Joins a plain file name onto the scratch directory and returns it as a string path.
    std::string file(const char* name) const { return (path / name).string(); }
};

// Reads the whole file in binary mode so that comparisons are byte for byte. A file that cannot be
// opened gives an empty string, because the stream iterator starts out equal to the end iterator.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary ofstream truncates any existing file. It is closed at the end of the statement, so
// the bytes are on disk before the next step reads them or runs a command on them.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// render_replay appends to its output string, so starting from an empty string yields exactly the
// document text.
std::string render(const ReplayDocument& document) {
    std::string text;
    render_replay(document, text);
    return text;
}

// Returns the message of the EngineError that write_replay throws. On success it returns the "(no
// error)" sentinel, which never equals an expected message, so an unexpected success fails the
// CHECK. Exceptions of other types pass through.
std::string error_of(const ReplayDocument& document) {
    try {
        write_replay(document);
    } catch (const EngineError& e) {
        return e.message();
    }
    return "(no error)";
}

// Two lowercase digits per byte, high nibble first, e.g. byte 0x7f gives "7f". This matches
// Python's bytes.hex(), so control bytes and quotes in the contents reach the script as a safe
// command-line argument.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A standard JSON implementation reads `text` back, finds `contents` in the
// map object, and pretty-prints what it read (sorted keys, indent 2, non-ASCII
// kept) into exactly `text` again.
bool python_json_agrees(const std::string& text, const std::string& contents) {
    // Scoped to this call, so both files are deleted on return.
    TempDir dir;
    const std::string document = dir.file("document.json");
    const std::string script = dir.file("check.py");
    write_file(document, text);
    // The re-dump must equal the raw bytes exactly. That pins the renderer to Python's layout:
    // keys in sorted order, a two-space indent, ": " after keys, "," with no trailing space at
    // line ends, "[]" for an empty list and no final newline.
    write_file(script,
               "import json, sys\n"
               "raw = open(sys.argv[1], 'rb').read()\n"
               "value = json.loads(raw.decode('utf-8'))\n"
               "ok = value['map']['contents'].encode('utf-8').hex() == sys.argv[2]\n"
               "again = json.dumps(value, indent=2, sort_keys=True, ensure_ascii=False).encode('utf-8')\n"
               "sys.exit(0 if ok and again == raw else 1)\n");
    // The interpreter comes from $PYTHON (the Makefile passes the project's
    // own), else whatever python3 is on the path.
    const char* python = std::getenv("PYTHON");
    // The paths are single-quoted for the shell. The hex argument needs no quoting because it
    // contains only 0-9 and a-f.
    const std::string command = std::string(python != nullptr && *python ? python : "python3") + " '" + script +
                                "' '" + document + "' " + hex(contents);
    // std::system returns the raw wait status, so any nonzero value counts as failure, including
    // an interpreter that cannot be found. The status is printed to help diagnose a failed CHECK.
    const int status = std::system(command.c_str());
    if (status != 0) std::fprintf(stderr, "python json check exited with status %d\n", status);
    return status == 0;
}

// A one-row board with `first` live ants of player 0 and `second` of player 1.
Map board(std::size_t first, std::size_t second) {
    // Each call uses a fresh id source. Example: board(1, 1) builds row "ab.", so it parses "rows
    // 1 cols 3 players 2\nm ab.". The trailing '.' keeps board(0, 0) one column wide.
    AntIdSource ids;
    const std::string row = std::string(first, 'a') + std::string(second, 'b') + ".";
    return parse_map("rows 1 cols " + std::to_string(row.size()) + " players 2\nm " + row, ids);
}

// A recorder fed the way a short game feeds it, with events of a turn that
// never gets a record in between.
void feed_small_game(JsonReplayRecorder& recorder) {
    // Arguments of record_turn, as kSmallGame shows: turn number, board (which supplies the "ants"
    // counts), hive values, then scores.
    recorder.food_spawned(0, 0, 1);
    recorder.ant_spawned(0, kIdA, 0, 0, 0);
    recorder.ant_spawned(0, kIdB, 1, 1, 2);
    recorder.record_turn(0, board(1, 1), {0, 0}, {1, 1});
    recorder.food_spawned(9, 1, 1);  // no record for turn 9: never written
    recorder.ant_moved(1, kIdA, 0, 0, 1, 0);
    // Recorded with location [1,0] and destination [1,2], and no entity id.
    recorder.ant_attacked(1, 1, 0, 1, 2);
    recorder.hill_removed(1, 1, 2);
    recorder.food_removed(1, 0, 1);
    // Removing an ant carries only its id, so the rendered location is null.
    recorder.ant_removed(1, kIdB);
    recorder.record_turn(1, board(1, 0), {100, 0}, {3, 0});
    // Scores at the uint64 maximum must come out as all twenty digits, as kSmallGame's last turn
    // shows.
    recorder.record_turn(2, board(7, 10), {0, 99}, {18446744073709551615u, 0});
}

// Within each turn, events appear in the order they were fed. Fields that were never set render as
// null, and the text ends at the closing brace with no newline.
const char* const kSmallGame = R"({
  "finished_reason": null,
  "map": {
    "contents": "players 2\nm a*.\nm .%b\n",
    "height": 2,
    "width": 3
  },
  "players": 2,
  "turns": [
    {
      "ants": [
        1,
        1
      ],
      "events": [
        {
          "destination": null,
          "entity": "Food",
          "entity_id": null,
          "event_type": "Spawn",
          "location": [
            0,
            1
          ],
          "player": null
        },
        {
          "destination": null,
          "entity": "Ant",
          "entity_id": "00112233-4455-6677-8899-aabbccddeeff",
          "event_type": "Spawn",
          "location": [
            0,
            0
          ],
          "player": 0
        },
        {
          "destination": null,
          "entity": "Ant",
          "entity_id": "f0e1d2c3-b4a5-4697-8879-6a5b4c3d2e1f",
          "event_type": "Spawn",
          "location": [
            1,
            2
          ],
          "player": 1
        }
      ],
      "hive": [
        0,
        0
      ],
      "scores": [
        1,
        1
      ],
      "turn": 0
    },
    {
      "ants": [
        1,
        0
      ],
      "events": [
        {
          "destination": [
            1,
            0
          ],
          "entity": "Ant",
          "entity_id": "00112233-4455-6677-8899-aabbccddeeff",
          "event_type": "Move",
          "location": [
            0,
            0
          ],
          "player": null
        },
        {
          "destination": [
            1,
            2
          ],
          "entity": "Ant",
          "entity_id": null,
          "event_type": "Attack",
          "location": [
            1,
            0
          ],
          "player": null
        },
        {
          "destination": null,
          "entity": "Hill",
          "entity_id": null,
          "event_type": "Remove",
          "location": [
            1,
            2
          ],
          "player": null
        },
        {
          "destination": null,
          "entity": "Food",
          "entity_id": null,
          "event_type": "Remove",
          "location": [
            0,
            1
          ],
          "player": null
        },
        {
          "destination": null,
          "entity": "Ant",
          "entity_id": "f0e1d2c3-b4a5-4697-8879-6a5b4c3d2e1f",
          "event_type": "Remove",
          "location": null,
          "player": null
        }
      ],
      "hive": [
        100,
        0
      ],
      "scores": [
        3,
        0
      ],
      "turn": 1
    },
    {
      "ants": [
        7,
        10
      ],
      "events": [],
      "hive": [
        0,
        99
      ],
      "scores": [
        18446744073709551615,
        0
      ],
      "turn": 2
    }
  ],
  "winner": null
})";

// Every byte below U+0020, the two characters that are always escaped, and
// what stays as it is: "/", U+007F, non-ASCII UTF-8 and plain text.
std::string awkward_text() {
    // Builds the 32 control bytes, then a double quote, a backslash, a slash, byte 0x7f, two
    // multi-byte UTF-8 sequences and " ok".
    std::string text;
    for (int c = 0; c < 0x20; ++c) text += static_cast<char>(c);
    text += "\"\\/\x7f\xc3\xa9\xe2\x82\xac ok";
    return text;
}

const char* const kAwkwardEscaped =
    "\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
    "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
    "\\u001e\\u001f\\\"\\\\/\x7f\xc3\xa9\xe2\x82\xac ok";

}  // namespace

// Constructor order is path, players, width, height, map text, so this yields players 2, width 3
// and height 2. The file itself is never saved.
TEST(replay_document_layout) {
    JsonReplayRecorder recorder("unused.json", 2, 3, 2, "players 2\nm a*.\nm .%b\n");
    feed_small_game(recorder);
    const std::string text = render(recorder.document());
    CHECK_EQ(text, std::string(kSmallGame));
    CHECK(python_json_agrees(text, recorder.document().contents));

    // render_replay appends.
    std::string appended = "prefix";
    // Text already in the string is kept, and the document follows it directly.
    render_replay(recorder.document(), appended);
    CHECK_EQ(appended, "prefix" + std::string(kSmallGame));
}

TEST(replay_escapes_result_and_empty_turns) {
    // A default document has zero players, width and height and no turns. Setting finished_reason
    // and winner shows them rendered as a string and a bare number instead of null.
    ReplayDocument document;
    document.contents = awkward_text();
    document.finished_reason = awkward_text();
    document.winner = 7;
    const std::string escaped = kAwkwardEscaped;
    const std::string expected = "{\n"
                                 "  \"finished_reason\": \"" + escaped + "\",\n"
                                 "  \"map\": {\n"
                                 "    \"contents\": \"" + escaped + "\",\n"
                                 "    \"height\": 0,\n"
                                 "    \"width\": 0\n"
                                 "  },\n"
                                 "  \"players\": 0,\n"
                                 "  \"turns\": [],\n"
                                 "  \"winner\": 7\n"
                                 "}";
    const std::string text = render(document);
    CHECK_EQ(text, expected);
    CHECK(python_json_agrees(text, document.contents));
}

TEST(replay_file_is_streamed_and_truncates) {
    TempDir dir;
    // One player on a 5x5 map whose contents are the awkward text.
    JsonReplayRecorder recorder(dir.file("replay.json"), 1, 5, 5, awkward_text());
    // Several buffers' worth, with the map text straddling buffer borders.
    for (std::uint64_t i = 0; i < 400; ++i) recorder.ant_moved(0, kIdA, i, i + 1, i + 2, i + 3);
    // With one player, the hive and score lists have one entry each.
    recorder.record_turn(0, board(1, 0), {0}, {1});
    // No winner is given, so "winner" renders as null while finished_reason is set.
    recorder.set_result("TooMuchFood", std::nullopt);
    const std::string expected = render(recorder.document());
    // Keeps the test meaningful: the document must stay large enough to span several write chunks.
    CHECK(expected.size() > 3 * 8192);

    // The file is prefilled with garbage twice as long as the document. If save did not truncate,
    // trailing 'x' bytes would remain and the comparison would fail.
    write_file(dir.file("replay.json"), std::string(expected.size() * 2, 'x'));
    recorder.save();
    CHECK(read_file(dir.file("replay.json")) == expected);

    // A shorter document replaces the longer one entirely.
    recorder.reset();
    recorder.record_turn(0, board(0, 0), {0}, {0});
    recorder.save();
    CHECK_EQ(read_file(dir.file("replay.json")), render(recorder.document()));
}

// "create" messages cover a failure to open and "write" messages a failure to write, each followed
// by the system error text. An empty path and a missing parent give ENOENT, and a directory gives
// EISDIR. /dev/full opens fine but refuses every write, so the 50000-byte document fails
// mid-stream.
TEST(replay_write_errors) {
    TempDir dir;
    ReplayDocument small;
    ReplayDocument large;
    large.contents = std::string(50000, 'm');
    struct Case {
        std::string path;
        const ReplayDocument* document;
        std::string message;
    };
    const Case cases[] = {
        {dir.file("missing/replay.json"), &small,
         "Failed to create replay file '" + dir.file("missing/replay.json") + "': No such file or directory"},
        {"", &small, "Failed to create replay file '': No such file or directory"},
        {dir.path.string(), &small, "Failed to create replay file '" + dir.path.string() + "': Is a directory"},
        // Fails at the last flush before closing, and in the middle.
        {"/dev/full", &small, "Failed to write replay file '/dev/full': No space left on device"},
        {"/dev/full", &large, "Failed to write replay file '/dev/full': No space left on device"},
    };
    for (const Case& c : cases) {
        // A copy, so the two shared documents keep an empty filename for the next case.
        ReplayDocument document = *c.document;
        document.replay_filename = c.path;
        CHECK_EQ(error_of(document), c.message);
    }
    // The writer must not create missing parent directories.
    CHECK(!std::filesystem::exists(dir.file("missing")));
}

TEST(replay_write_failure_leaves_the_old_file) {
    TempDir dir;
    ReplayDocument document;
    document.replay_filename = dir.file("replay.json");
    document.contents = std::string(30000, 'm');
    write_file(document.replay_filename, "the previous replay");

    // The file size limit lets 10000 bytes through: the second buffer is cut
    // short by a partial write and the rest is refused.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. Going past it raises SIGXFSZ, which would kill the process
    // by default, so the signal is ignored and the write fails with EFBIG instead. Both the limit
    // and the signal are restored right after, so later tests write normally.
    rlimit limited = saved;
    limited.rlim_cur = 10000;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const std::string message = error_of(document);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    // EFBIG surfaces as "File too large" in the write-failure form of the message.
    CHECK_EQ(message, "Failed to write replay file '" + document.replay_filename + "': File too large");
    CHECK_EQ(read_file(document.replay_filename), "the previous replay");
    // The unfinished text went to a file beside it, removed again.
    const auto entries = std::distance(std::filesystem::directory_iterator(dir.path), {});
    CHECK_EQ(entries, 1);
}

TEST(recorder_creation) {
    // A missing path gives the null recorder, while any string, even an empty one, gives a JSON
    // recorder.
    auto none = create_recorder(std::nullopt, 2, 3, 4, "map");
    CHECK(dynamic_cast<NullReplayRecorder*>(none.get()) != nullptr);
    // Discards everything and never fails, save included.
    none->ant_spawned(0, kIdA, 0, 0, 0);
    none->record_turn(0, board(1, 0), {0}, {1});
    none->set_result("LoneSurvivor", 0);
    none->reset();
    none->save();

    auto json = create_recorder(std::string(), 2, 3, 4, "map\ttext");
    auto* recorder = dynamic_cast<JsonReplayRecorder*>(json.get());
    CHECK(recorder != nullptr);
    // CHECK records a failure without stopping the test, so this return avoids dereferencing a
    // null pointer.
    if (recorder == nullptr) return;
    const ReplayDocument& document = recorder->document();
    CHECK_EQ(document.replay_filename, "");
    CHECK_EQ(document.players, 2u);
    CHECK_EQ(document.width, 3u);
    CHECK_EQ(document.height, 4u);
    CHECK_EQ(document.contents, "map\ttext");
    CHECK(document.turns.empty());
    // A new recorder has neither a finished reason nor a winner.
    CHECK(!document.finished_reason && !document.winner);
    // An empty path only fails when the replay is saved.
    std::string message;
    try {
        json->save();
    } catch (const EngineError& e) {
        message = e.message();
    }
    CHECK_EQ(message, "Failed to create replay file '': No such file or directory");
}

// The last set_result wins entirely, and its nullopt clears the winner given earlier.
TEST(recorder_result_and_reset) {
    JsonReplayRecorder recorder("replay.json", 2, 3, 4, "map");
    recorder.set_result("LoneSurvivor", 1);
    recorder.set_result("TurnLimitReached", std::nullopt);
    CHECK(recorder.document().finished_reason == std::optional<std::string>("TurnLimitReached"));
    CHECK(!recorder.document().winner);

    recorder.food_spawned(3, 1, 1);
    recorder.record_turn(3, board(1, 1), {0, 0}, {1, 1});
    recorder.food_spawned(4, 1, 1);  // a turn that the reset cuts short
    recorder.reset();
    const ReplayDocument& document = recorder.document();
    CHECK(document.turns.empty());
    CHECK_EQ(document.replay_filename, "replay.json");
    CHECK(document.players == 2 && document.width == 3 && document.height == 4 && document.contents == "map");
    // reset keeps the result as well as the map.
    CHECK(document.finished_reason == std::optional<std::string>("TurnLimitReached"));

    // The next game's turn 4 starts without the events of the game reset.
    recorder.food_spawned(4, 2, 2);
    recorder.record_turn(4, board(1, 1), {0, 0}, {1, 1});
    CHECK(document.turns.size() == 1 && document.turns[0].events.size() == 1);
    if (document.turns.size() == 1 && document.turns[0].events.size() == 1) {
        // Row 2 shows the kept event is the one fed after the reset, not the row-1 event from
        // before it.
        CHECK_EQ(document.turns[0].events[0].location.row, 2u);
    }
}

// A record takes only the pending events of its own turn. The event of unrecorded turn 2 is not
// carried into turn 3, and turn 4's event does not reach the record for turn 5.
TEST(recorder_keeps_the_events_of_the_turn_it_records) {
    JsonReplayRecorder recorder("replay.json", 2, 9, 9, "");
    recorder.food_spawned(1, 0, 0);
    recorder.food_spawned(1, 0, 1);
    recorder.record_turn(1, board(2, 1), {0, 0}, {0, 0});
    recorder.food_spawned(2, 0, 2);  // its turn ends without a record
    recorder.food_spawned(3, 0, 3);
    recorder.record_turn(3, board(0, 0), {0, 0}, {0, 0});
    recorder.food_spawned(4, 0, 4);
    recorder.record_turn(5, board(0, 0), {0, 0}, {0, 0});  // the events were of another turn
    const std::vector<TurnRecord>& turns = recorder.document().turns;
    CHECK_EQ(turns.size(), 3u);
    if (turns.size() != 3) return;
    // The ant counts come from the board: board(2, 1) gives [2, 1].
    CHECK(turns[0].ants == std::vector<std::uint64_t>({2, 1}));
    CHECK(turns[0].events.size() == 2 && turns[0].events[1].location.col == 1);
    CHECK(turns[1].events.size() == 1 && turns[1].events[0].location.col == 3);
    CHECK(turns[2].events.empty());
}
