"""Rated tournaments: a schedule of matches, played on a backend (in this
process, in a pool of worker processes, or as Ray tasks), every result appended
to a JSON-lines journal, ratings recomputed from the journal."""

from tarvik.tournament.bots import InProcessBot
from tarvik.tournament.run import Tournament, TournamentError, TournamentWriteError, run_tournament

__all__ = ["InProcessBot", "Tournament", "TournamentError", "TournamentWriteError", "run_tournament"]
