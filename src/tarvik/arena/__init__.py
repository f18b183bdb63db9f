"""The arena: a self-hosted competition server.

Strangers sign up, upload bot packages, and their bots play rated matches
against each other without end; a leaderboard and every replay are in the
browser. One process holds the web server, the matchmaker and the dispatch of
matches to local worker processes or a Ray cluster; the database (SQLite in
the data directory, or PostgreSQL) holds every fact, files under the data
directory hold packages, builds, records and replays.

    settings.py    where things live and the server's knobs
    models.py      the database schema (SQLAlchemy)
    db.py          connecting, SQLite's pragmas, migrations (Alembic)
    migrations/    the schema's history
"""
