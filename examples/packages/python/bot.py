"""Walks every ant one step a turn, turning clockwise each turn."""
import json
import sys

DIRECTIONS = "NESW"

for line in sys.stdin:
    message = json.loads(line)
    if message["type"] == "turn":
        direction = DIRECTIONS[message["turn"] % 4]
        orders = [[row, col, direction] for row, col in message["ants"]]
        print(json.dumps({"orders": orders}), flush=True)
    elif message["type"] == "end":
        break
