"""The admin page (`/admin`: users, bots, queues, password resets; admins
only) and the page where a user spends a reset code (`/password-reset`).
Every POST carries the form's CSRF token."""

from __future__ import annotations

from typing import Annotated

from fastapi import APIRouter, Form, HTTPException
from fastapi.responses import Response

from tarvik.arena import admin_views, password_reset
from tarvik.arena.accounts import AccountError
from tarvik.arena.models import User
from tarvik.arena.web import Visit, Visitor

router = APIRouter(include_in_schema=False)


def require_admin(visit: Visit) -> User:
    if visit.user is None:
        raise HTTPException(401, "log in as an admin to see this page")
    if not visit.user.is_admin:
        raise HTTPException(403, "this page is for admins only")
    return visit.user


@router.get("/admin")
def admin_page(visit: Visitor) -> Response:
    require_admin(visit)
    return visit.page("admin.html", users=admin_views.users(visit.db), bots=admin_views.bots(visit.db),
                      queues=admin_views.queues(visit.db), limit=admin_views.MAX_ROWS)


@router.post("/admin/users/{user_id}/reset-password")
def reset_password(user_id: int, visit: Visitor, csrf: Annotated[str, Form()] = "") -> Response:
    visit.check_csrf(csrf)
    require_admin(visit)
    target = visit.db.get(User, user_id)
    if target is None:
        raise HTTPException(404, f"no user {user_id}")
    code = password_reset.issue(visit.db, target)
    visit.db.commit()
    return visit.page("admin_reset.html", target=target, code=code, hours=password_reset.VALID_HOURS,
                      reset_url=str(visit.request.url_for("password_reset_form")))


@router.get(password_reset.PAGE, name="password_reset_form")
def password_reset_form(visit: Visitor) -> Response:
    return visit.page("password_reset.html", error=None)


@router.post(password_reset.PAGE)
def password_reset_done(visit: Visitor, code: Annotated[str, Form()] = "", password: Annotated[str, Form()] = "",
                        csrf: Annotated[str, Form()] = "") -> Response:
    visit.check_csrf(csrf)
    try:
        user = password_reset.redeem(visit.db, code, password)
    except AccountError as failure:
        visit.db.rollback()
        return visit.page("password_reset.html", failure.status, error=str(failure))
    visit.db.commit()
    return visit.page("login.html", error=None, username=user.username,
                      notice="Your new password is set: log in with it.")
