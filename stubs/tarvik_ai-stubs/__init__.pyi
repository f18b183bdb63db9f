"""Rules engine of a turn-based, multi-player ant colony game.

Construct a `Game` from a map text, call `start()`, then `update(actions)`
once per turn; every call returns a read-only `GameState`. The classes report
`tarvik_engine` as their module.
"""

from collections.abc import Sequence
from typing import ClassVar, SupportsIndex, final

@final
class Direction:
    """Represents the direction an ant can move.

    The four members are the only instances; there is no constructor.
    Members compare equal to their integer code (North 0, East 1, South 2,
    West 3) and to members of this class with the same code; they have no
    ordering and are not hashable.
    """

    North: ClassVar[Direction]
    """Towards row - 1 (refused in row 0). Code 0."""
    East: ClassVar[Direction]
    """Towards col + 1. Code 1."""
    South: ClassVar[Direction]
    """Towards row + 1. Code 2."""
    West: ClassVar[Direction]
    """Towards col - 1 (refused in column 0). Code 3."""

    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __int__(self) -> int:
        """The member's integer code."""
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...

@final
class FinishedReason:
    """Represents the reason the game finished.

    Read from `GameState.finished_reason`; such an object equals the class
    member with the same code but is not the same object. Members compare
    equal to their integer code; no ordering, not hashable, no constructor.
    """

    LoneSurvivor: ClassVar[FinishedReason]
    """Only one player has live ants left; that player wins. Code 0."""
    RankStabilized: ClassVar[FinishedReason]
    """No player can overtake the leader any more; the leader wins. Code 1."""
    TooMuchFood: ClassVar[FinishedReason]
    """Food made up at least 85 % of food and ants for 150 turns in a row; no winner. Code 2."""
    TurnLimitReached: ClassVar[FinishedReason]
    """The turn reached `max_turns`; no winner. Code 3."""

    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __int__(self) -> int:
        """The member's integer code."""
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...

@final
class Action:
    """Represents an action an ant can take.

    The order to move whatever live ant stands at (row, col), of any player,
    one cell in `direction`. An order for a cell without a live ant, or a
    move into water, food, a dead ant or across the edge, is ignored. The
    object is opaque: it has no attributes, and compares by identity.
    """

    def __new__(cls, row: SupportsIndex, col: SupportsIndex, direction: Direction) -> Action:
        """`row` and `col` are unsigned 64-bit (0 to 2**64 - 1); `direction` must be a `Direction`."""

@final
class Entity:
    """Represents an entity in the game state: one thing an ant sees."""

    @property
    def name(self) -> str:
        """The entity kind: "Water", "Food", "Hill" or "Ant"."""
    @property
    def row(self) -> int:
        """The row of the location of the entity."""
    @property
    def col(self) -> int:
        """The column of the location of the entity."""
    @property
    def player(self) -> int | None:
        """The owning player of a hill or an ant; `None` for water and food."""
    @property
    def alive(self) -> bool | None:
        """False for a razed hill or an ant that died this turn; `None` for water and food."""

@final
class Ant:
    """Represents an ant in the game state (a live ant of one player)."""

    @property
    def id(self) -> str:
        """The ant's unique identifier: a random version-4 UUID text, 36 lower-case characters."""
    @property
    def row(self) -> int:
        """The row of the location of the ant."""
    @property
    def col(self) -> int:
        """The column of the location of the ant."""
    @property
    def player(self) -> int:
        """The player who owns the ant."""
    @property
    def alive(self) -> bool:
        """Whether the ant is alive (always True for an ant listed in a state)."""
    @property
    def field_of_vision(self) -> list[Entity]:
        """The entities within `fov_radius2` of the ant, in row-major order, never the ant itself."""

@final
class TurnStats:
    """Represents the statistics for a turn for a player."""

    @property
    def turn(self) -> int:
        """The turn number."""
    @property
    def food_harvested(self) -> int:
        """Food items the player's ants harvested into its hive."""
    @property
    def ants_spawned(self) -> int:
        """Ants born from the player's hive."""
    @property
    def ants_killed(self) -> int:
        """Kill credits: one per dying enemy ant within attack range of one of the player's ants."""
    @property
    def hills_razed(self) -> int:
        """Other players' hills razed by the player's ants."""
    @property
    def ants_lost(self) -> int:
        """The player's ants killed in combat (collisions are not counted)."""
    @property
    def hills_lost(self) -> int:
        """The player's hills razed by other players."""

@final
class GameState:
    """Represents the state of the game: a frozen snapshot of one turn.

    Every per-player list is indexed by player number and has `Game.players()`
    entries. Each attribute read returns new objects.
    """

    @property
    def turn(self) -> int:
        """The current turn (0 after `start`)."""
    @property
    def scores(self) -> list[int]:
        """The scores for each player where the index is the player number."""
    @property
    def ants(self) -> list[list[Ant]]:
        """The live ants for each player, in row-major order of their cells."""
    @property
    def hive(self) -> list[int]:
        """The number of ants in the hive for each player where the index is the player number."""
    @property
    def turn_stats(self) -> list[TurnStats]:
        """The turn stats for each player where the index is the player number."""
    @property
    def finished(self) -> bool:
        """Whether the game has finished."""
    @property
    def finished_reason(self) -> FinishedReason | None:
        """The reason the game finished. `None` if the game has not finished."""
    @property
    def winner(self) -> int | None:
        """The player that won the game. `None` if the game has not finished or finished without a winner."""

@final
class Game:
    """The Tarvik game.

    Main entry point for running the game. A map text that does not parse, an
    `update` before `start` or after the end raise an exception that derives
    from `BaseException`, not from `Exception`.
    """

    def __new__(
        cls,
        map_contents: str,
        fov_radius2: SupportsIndex,
        attack_radius2: SupportsIndex,
        food_radius2: SupportsIndex,
        food_rate: SupportsIndex,
        max_turns: SupportsIndex,
        max_colony_size: SupportsIndex,
        seed: SupportsIndex,
        replay_filename: str | None = None,
    ) -> Game:
        """Parse the map and configure a game; it is not started.

        The radii are squared distances; `food_rate` is food kept on the map
        per player; the game ends at the latest at turn `max_turns`; a hive
        stops spawning while its player has `max_colony_size` live ants;
        `seed` fixes the course of the game. All numbers are unsigned 64-bit.
        With `replay_filename`, the finished game is written there as JSON.
        """
    def width(self) -> int:
        """Returns the width of the map."""
    def height(self) -> int:
        """Returns the height of the map."""
    def players(self) -> int:
        """Returns the number of players in the game."""
    def start(self) -> GameState:
        """Starts the game.

        Must be called once before updating the game state. Calling it again
        starts a new game on the same map. When it fails, the game is left
        exactly as it was.
        """
    def update(self, actions: Sequence[Action]) -> GameState:
        """Updates the game state.

        Applies the orders in list order and plays one turn. A `str` is refused.

        When the finishing turn's replay cannot be written, the exception
        raised carries the final `GameState` as its `state` attribute: the
        game has finished all the same. After a `MemoryError` in the middle
        of a turn, every update is refused until `start` is called.
        """
    def draw(self) -> None:
        """Draws the game to the console."""
