"""An index for the latest finished matches (the match list's order)

Revision ID: 0002
Revises: 0001
"""

from alembic import op

revision = '0002'
down_revision = '0001'
branch_labels = None
depends_on = None


def upgrade() -> None:
    op.create_index('ix_matches_status_finished_at', 'matches', ['status', 'finished_at'], unique=False)


def downgrade() -> None:
    op.drop_index('ix_matches_status_finished_at', table_name='matches')
