"""Loopback test server that plays the groupware server in the connector's tests."""

from .server import KorvexServer  # noqa: F401
