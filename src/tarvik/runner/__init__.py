"""Matches between bots: seats, the match loop, results and records."""

from tarvik.runner.match import play_match
from tarvik.runner.result import MatchResult, PlayerResult
from tarvik.runner.seat import AgentSeat, Seat

__all__ = ["AgentSeat", "MatchResult", "PlayerResult", "Seat", "play_match"]
