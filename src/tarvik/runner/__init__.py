"""Matches between bots: seats, the match loop, results and records."""

from tarvik.runner.match import ReplayNotSaved, play_match
from tarvik.runner.result import MatchResult, PlayerResult
from tarvik.runner.seat import AgentSeat, Seat
from tarvik.runner.seats import bot_seed, make_seat

__all__ = ["AgentSeat", "MatchResult", "PlayerResult", "ReplayNotSaved", "Seat", "bot_seed", "make_seat",
           "play_match"]
