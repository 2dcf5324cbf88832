"""A client of chassisrouted, the service that owns each chassis, over its Unix socket or its
loopback TCP listener, with the standard library only.

    from qv7730tr.service import Client
    with Client(client="bench-3") as service:
        service.set_route("Quorvane##7730##sim##1", source=1, destination=2, line=5)

The library's codes raise the binding's own exceptions (InvalidRouteError, BusFailureError, ...);
the service's refusals (conflict, reserved, not_owner, not_found, bad_request, too_large,
unauthorised, unavailable) raise ServiceRefusedError."""

import http.client
import json
import os
import socket
import urllib.parse
import warnings
from typing import Any, Dict, Iterator, List, Optional

from .errors import ChassisRouteError, ChassisRouteWarning, error_for

DEFAULT_SOCKET = "/run/qv7730tr/chassisrouted.sock"
SERVICE_VARIABLE = "QV7730TR_SERVICE"
TOKEN_VARIABLE = "QV7730TR_TOKEN"

Json = Dict[str, Any]


def login_name() -> str:
    """The login name of the process's real user: the user database's name of os.getuid() (its
    number when it has none), on Windows GetUserNameW. Never USER or LOGNAME, which any caller
    sets and cron, systemd units and setpriv leave unset."""
    if os.name == "nt":
        return os.getlogin()
    import pwd  # POSIX only
    try:
        return pwd.getpwuid(os.getuid()).pw_name
    except KeyError:
        return str(os.getuid())


class ServiceRefusedError(Exception):
    """The service refused the request before anything was sent to the chassis."""

    def __init__(self, code: str, message: str, status: int) -> None:
        super().__init__(f"{code}: {message}")
        self.code = code
        self.message = message
        self.status = status


class ServiceUnreachableError(OSError):
    """Nothing answers at the service's address."""


class _UnixConnection(http.client.HTTPConnection):
    def __init__(self, path: str, timeout: float) -> None:
        super().__init__("localhost", timeout=timeout)
        self._path = path

    def connect(self) -> None:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # With a timeout each read waits in poll first, which the service's read of the request
        # does not wake, as it wakes a read asleep on the socket.
        sock.settimeout(self.timeout)
        try:
            sock.connect(self._path)
        except OSError:
            sock.close()
            raise
        self.sock = sock


class Client:
    """One keep-alive connection to the service.

    address: a socket path, "unix:PATH" or "http://127.0.0.1:PORT"; by default the variable
    QV7730TR_SERVICE or the default socket. token: needed over TCP; by default the variable
    QV7730TR_TOKEN, or the file token_file (the service's DIR/token). client: the name the
    service records as the owner of what this client sets; by default login_name()."""

    def __init__(self, address: Optional[str] = None, *, token: Optional[str] = None,
                 token_file: Optional[str] = None, client: Optional[str] = None,
                 timeout: float = 60.0) -> None:
        address = address or os.environ.get(SERVICE_VARIABLE) or DEFAULT_SOCKET
        self.address = address
        self.client = client if client is not None else login_name()
        self._timeout = timeout
        self._token = token or os.environ.get(TOKEN_VARIABLE)
        if self._token is None and token_file is not None:
            with open(token_file, encoding="ascii") as file:
                self._token = file.read().strip()
        if address.startswith(("http://", "https://")):
            parsed = urllib.parse.urlsplit(address)
            if parsed.scheme != "http" or parsed.hostname is None:
                raise ValueError(f"the service's address must be http://HOST:PORT: {address}")
            self._host = parsed.hostname
            self._port = parsed.port or 7730
            self._unix: Optional[str] = None
        else:
            self._unix = address[len("unix:"):] if address.startswith("unix:") else address
        self._connection: Optional[http.client.HTTPConnection] = None

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        if self._connection is not None:
            self._connection.close()
            self._connection = None

    def _connect(self) -> http.client.HTTPConnection:
        if self._unix is not None:
            return _UnixConnection(self._unix, self._timeout)
        return http.client.HTTPConnection(self._host, self._port, timeout=self._timeout)

    def _headers(self, body: Optional[bytes]) -> Dict[str, str]:
        headers = {"Accept": "application/json"}
        if body is not None:
            headers["Content-Type"] = "application/json"
        if self._token and self._unix is None:
            headers["Authorization"] = f"Bearer {self._token}"
        return headers

    def request(self, method: str, path: str, body: Optional[Json] = None) -> Json:
        """Sends one request and returns the answer's JSON; raises on a refusal or a library
        error."""
        data = None if body is None else json.dumps(body).encode("utf-8")
        for attempt in (1, 2):
            reused = self._connection is not None
            if self._connection is None:
                self._connection = self._connect()
            try:
                self._connection.request(method, path, body=data, headers=self._headers(data))
                response = self._connection.getresponse()
                status = response.status
                text = response.read()
                if response.will_close:
                    self.close()
                break
            except (http.client.RemoteDisconnected, BrokenPipeError,
                    ConnectionResetError) as error:
                self.close()
                # A kept-alive connection the service closed while idle: once more, new.
                if reused and attempt == 1:
                    continue
                raise ServiceUnreachableError(f"the service at {self.address} closed the "
                                              f"connection: {error}") from error
            except OSError as error:
                self.close()
                raise ServiceUnreachableError(
                    f"the service at {self.address} cannot be reached: {error}") from error
        try:
            answer: Json = json.loads(text.decode("utf-8"))
        except ValueError as error:
            raise ServiceUnreachableError(f"the service answered {status} without JSON") from error
        error_field = answer.get("error")
        if isinstance(error_field, dict):
            if error_field.get("kind") == "library":
                raise error_for(int(error_field["code"]), "chassisrouted")
            raise ServiceRefusedError(str(error_field.get("code")),
                                      str(error_field.get("message")), status)
        warning = answer.get("warning")
        if isinstance(warning, dict):
            warnings.warn(ChassisRouteWarning(int(warning["code"]), "chassisrouted"),
                          stacklevel=3)
        return answer

    @staticmethod
    def _chassis_path(chassis: str, action: str = "") -> str:
        path = "/v1/chassis/" + urllib.parse.quote(chassis, safe="")
        return path + "/" + action if action else path

    def _change(self, chassis: str, action: str, fields: Json) -> Json:
        return self.request("POST", self._chassis_path(chassis, action),
                            {"client": self.client, **fields})

    # Reads.
    def health(self) -> Json:
        return self.request("GET", "/v1/health")

    def chassis(self) -> List[Json]:
        """Every chassis the service holds, with its routes and reservations."""
        return list(self.request("GET", "/v1/chassis")["chassis"])

    def chassis_info(self, chassis: str) -> Json:
        return self.request("GET", self._chassis_path(chassis))

    def routes(self, chassis: str) -> List[Json]:
        return list(self.chassis_info(chassis)["routes"])

    def changes(self, since: int = 0) -> Json:
        """{"oldest", "latest", "changes": [...]}: the history after the event id since."""
        return self.request("GET", f"/v1/changes?since={since}")

    # Changes.
    def set_route(self, chassis: str, source: int, destination: int, line: int, mode: int = 0,
                  destination_line: Optional[int] = None, force: bool = False) -> Json:
        fields: Json = {"sourceSegment": source, "sourceLine": line,
                        "destinationSegment": destination,
                        "destinationLine": line if destination_line is None else destination_line,
                        "mode": mode}
        if force:
            fields["force"] = True
        return self._change(chassis, "set", fields)

    def clear_route(self, chassis: str, source: int, destination: int, line: int,
                    destination_line: Optional[int] = None, force: bool = False) -> Json:
        fields: Json = {"sourceSegment": source, "sourceLine": line,
                        "destinationSegment": destination,
                        "destinationLine": line if destination_line is None else destination_line}
        if force:
            fields["force"] = True
        return self._change(chassis, "clear", fields)

    def clear_all(self, chassis: str, force: bool = False) -> Json:
        """Clears this client's routes on the chassis; with force every route."""
        return self._change(chassis, "clear-all", {"force": True} if force else {})

    def resume(self, chassis: str) -> Json:
        return self._change(chassis, "resume", {})

    def reserve(self, chassis: str, segment: int, line: int) -> Json:
        return self._change(chassis, "reserve", {"segment": segment, "line": line})

    def release(self, chassis: str, segment: int, line: int, force: bool = False) -> Json:
        fields: Json = {"segment": segment, "line": line}
        if force:
            fields["force"] = True
        return self._change(chassis, "release", fields)

    def reload(self) -> Json:
        return self.request("POST", "/v1/reload", {"client": self.client})

    def events(self, last_event_id: Optional[int] = None) -> Iterator[Json]:
        """Follows the change events on a connection of its own; each is a dict with its "id".
        With last_event_id, the events after it come first (from the service's history)."""
        connection = self._connect()
        headers = self._headers(None)
        headers["Accept"] = "text/event-stream"
        if last_event_id is not None:
            headers["Last-Event-ID"] = str(last_event_id)
        try:
            connection.request("GET", "/v1/events", headers=headers)
            response = connection.getresponse()
            if response.status != 200:
                answer = json.loads(response.read().decode("utf-8"))
                error_field = answer.get("error", {})
                raise ServiceRefusedError(str(error_field.get("code")),
                                          str(error_field.get("message")), response.status)
            data: List[str] = []
            kind = "message"
            while True:
                line = response.readline()
                if not line:
                    return
                text = line.decode("utf-8").rstrip("\r\n")
                if text == "":
                    if data and kind == "change":
                        yield json.loads("\n".join(data))
                    data, kind = [], "message"
                elif text.startswith("data:"):
                    data.append(text[5:].lstrip(" "))
                elif text.startswith("event:"):
                    kind = text[6:].strip()
        finally:
            connection.close()


__all__ = ["ChassisRouteError", "Client", "DEFAULT_SOCKET", "ServiceRefusedError",
           "ServiceUnreachableError"]
