"""Alembic's entry point: runs migrations on the engine `db.migrate` hands over."""

from alembic import context

from tarvik.arena.models import Base

engine = context.config.attributes["engine"]
with engine.begin() as connection:
    context.configure(connection=connection, target_metadata=Base.metadata, render_as_batch=True,
                      compare_type=True)
    context.run_migrations()
