"""A client of chassisrouted, the service that owns each chassis, over its Unix socket or its
loopback TCP listener, with the standard library only.

    from qv7730tr.service import Client
    with Client(client="bench-3") as service:
        service.set_route("Quorvane##7730##sim##1", source=1, destination=2, line=5)
        with service.lease("Quorvane##7730##sim##1", seconds=30) as lease:
            line = lease.allocate(1, [3])["line"]     # renewed until the block ends, then ended

The library's codes raise the binding's own exceptions (InvalidRouteError, BusFailureError, ...);
the service's refusals (conflict, reserved, not_owner, not_found, bad_request, too_large,
unauthorised, unavailable) raise ServiceRefusedError. Either keeps the service's whole answer as
its answer attribute. The answers are typed dictionaries (qv7730tr._service_types)."""

import http.client
import json
import os
import socket
import threading
import urllib.parse
import warnings
from types import TracebackType
from typing import Any, Dict, Iterator, List, Optional, Sequence, Type, Union, cast, overload

from ._service_types import (
    Allocation,
    By,
    ChangeAnswer,
    ChangesAnswer,
    ClearStep,
    Destination,
    FreeLines,
    HeldRoute,
    LeaseEnd,
    LeaseInfo,
    LibraryCode,
    LineReason,
    ReleaseStep,
    Reservation,
    ReserveStep,
    SentCall,
    SetStep,
    Step,
    StepOutcome,
    clear_step,
    release_step,
    reserve_step,
    route_fields,
    set_step,
)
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
    """The service refused the request before anything was sent to the chassis (or, with
    unavailable after a change, its journal could not record it and the change was undone).
    code: the service's code (conflict, reserved, not_owner, not_found, bad_request, ...);
    status: the HTTP status; answer: the whole answer, with the fields beside the error (a
    multi-step change's failedStep, an allocation's lines, ...)."""

    def __init__(self, code: str, message: str, status: int,
                 answer: Optional[Dict[str, Any]] = None) -> None:
        super().__init__(f"{code}: {message}")
        self.code = code
        self.message = message
        self.status = status
        self.answer: Dict[str, Any] = answer if answer is not None else {}

    @property
    def lines(self) -> List[LineReason]:
        """An allocation's refusal: each line it could not take and why; [] otherwise."""
        return list(self.answer.get("lines", []))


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
            except http.client.HTTPException as error:
                # An answer cut short or not HTTP: a service that went away while answering.
                self.close()
                raise ServiceUnreachableError(
                    f"the service at {self.address} broke off its answer: {error!r}") from error
        try:
            answer: Json = json.loads(text.decode("utf-8"))
        except ValueError as error:
            raise ServiceUnreachableError(f"the service answered {status} without JSON") from error
        error_field = answer.get("error")
        if isinstance(error_field, dict):
            if error_field.get("kind") == "library":
                error = error_for(int(error_field["code"]), "chassisrouted")
                error.answer = answer
                raise error
            raise ServiceRefusedError(str(error_field.get("code")),
                                      str(error_field.get("message")), status, answer)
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

    def _clone(self) -> "Client":
        """A client of the same service, token and name on a connection of its own."""
        return Client(self.address, token=self._token, client=self.client,
                      timeout=self._timeout)

    # Reads.
    def health(self) -> Json:
        return self.request("GET", "/v1/health")

    def chassis(self) -> List[Json]:
        """Every chassis the service holds, with its routes and reservations."""
        return list(self.request("GET", "/v1/chassis")["chassis"])

    def chassis_info(self, chassis: str) -> Json:
        return self.request("GET", self._chassis_path(chassis))

    def routes(self, chassis: str) -> List[HeldRoute]:
        """The chassis's routes, a route across both bridges as one entry with its parts."""
        return list(self.chassis_info(chassis)["routes"])

    def reservations(self, chassis: str) -> List[Reservation]:
        """The chassis's reserved lines."""
        return list(self.chassis_info(chassis)["reservations"])

    def history(self, since: int = 0) -> Json:
        """{"oldest", "latest", "changes": [...]}: the history after the event id since."""
        return self.request("GET", f"/v1/changes?since={since}")

    def free(self, chassis: str, source: int, destinations: Destination, *,
             mode: Optional[int] = None) -> FreeLines:
        """The lines on which this client could set a route from source to destinations (a
        segment or a list, as allocate takes them) now, without taking one; taken names the
        reason for each other line."""
        query: Dict[str, Any] = {"source": source,
                                 "destinations": ",".join(str(d) for d in
                                                          _segments(destinations)),
                                 "client": self.client}
        if mode is not None:
            query["mode"] = mode
        # Percent-encoded throughout: the service reads "+" as a plus, not as a space.
        path = self._chassis_path(chassis, "free") + "?" + urllib.parse.urlencode(
            query, safe=",", quote_via=urllib.parse.quote)
        return cast(FreeLines, self.request("GET", path))

    # Changes.
    def set_route(self, chassis: str, source: int, destination: Destination, line: int,
                  mode: int = 0, destination_line: Optional[int] = None, force: bool = False,
                  *, lease: "LeaseRef" = None) -> ChangeAnswer:
        """Sets the route from source's line to destination: a neighbouring segment, the far
        one (3 from 1, 1 from 3: across both bridges through segment 2's line), or a list of
        segments ([1, 3] from 2). lease: the lease (its id or a Lease) it is held under."""
        fields: Json = {**route_fields(source, destination, line, destination_line),
                        "mode": mode}
        if force:
            fields["force"] = True
        _add_lease(fields, lease)
        return cast(ChangeAnswer, self._change(chassis, "set", fields))

    def clear_route(self, chassis: str, source: int, destination: Destination, line: int,
                    destination_line: Optional[int] = None, force: bool = False) -> ChangeAnswer:
        """Clears the route given as set_route gives it; a route across both bridges or to both
        sides is cleared whole."""
        fields: Json = route_fields(source, destination, line, destination_line)
        if force:
            fields["force"] = True
        return cast(ChangeAnswer, self._change(chassis, "clear", fields))

    def clear_all(self, chassis: str, force: bool = False) -> Json:
        """Clears this client's routes on the chassis; with force every route."""
        return self._change(chassis, "clear-all", {"force": True} if force else {})

    def resume(self, chassis: str) -> Json:
        return self._change(chassis, "resume", {})

    def reserve(self, chassis: str, segment: int, line: int, *,
                lease: "LeaseRef" = None) -> ChangeAnswer:
        """Reserves the segment's line for this client (under the lease, when given)."""
        fields: Json = {"segment": segment, "line": line}
        _add_lease(fields, lease)
        return cast(ChangeAnswer, self._change(chassis, "reserve", fields))

    def release(self, chassis: str, segment: int, line: int, force: bool = False) -> ChangeAnswer:
        """Releases this client's reservation of the segment's line; with force anyone's."""
        fields: Json = {"segment": segment, "line": line}
        if force:
            fields["force"] = True
        return cast(ChangeAnswer, self._change(chassis, "release", fields))

    @overload
    def changes(self, since: int = 0) -> Json:
        ...

    @overload
    def changes(self, chassis: str, steps: Sequence[Step], *, force: bool = False,
                lease: "LeaseRef" = None) -> ChangesAnswer:
        ...

    def changes(self, chassis: Union[str, int] = 0, steps: Optional[Sequence[Step]] = None, *,
                force: bool = False, lease: "LeaseRef" = None,
                since: Optional[int] = None) -> Any:
        """Makes the steps (set_step, clear_step, reserve_step, release_step, at most 64) one
        change, whole or not at all: every step is checked before anything is sent, and when a
        library call fails part way the steps done are undone. force: the default of each
        step's; lease: the lease of every set and reserve step. A refused step raises
        ServiceRefusedError, a library code the binding's exception; the answer
        (failedStep, sent, undone, mayCarry) is the exception's answer.

        changes(since) without steps is history(since), as before."""
        if steps is None:
            if isinstance(chassis, str):
                raise TypeError("changes(chassis, steps) needs the steps")
            return self.history(chassis if since is None else since)
        if not isinstance(chassis, str):
            raise TypeError(f"changes(chassis, steps) needs the chassis name, not {chassis!r}")
        fields: Json = {"steps": list(steps)}
        if force:
            fields["force"] = True
        _add_lease(fields, lease)
        return cast(ChangesAnswer, self._change(chassis, "changes", fields))

    def allocate(self, chassis: str, source: int, destinations: Destination, *,
                 mode: Optional[int] = None, lines: Optional[Sequence[int]] = None,
                 reserve: bool = False, lease: "LeaseRef" = None) -> Allocation:
        """Sets a route from source to destinations (a segment or a list) on the lowest line,
        among lines (default every line the mode allows), on which every part is free for
        this client, and answers the line and the route. reserve: also reserves the
        destination lines and, for a route through segment 2, its line. None free raises
        ServiceRefusedError conflict; its lines name each line's reason."""
        fields: Json = {"source": source, "destinations": _segments(destinations)}
        if mode is not None:
            fields["mode"] = mode
        if lines is not None:
            fields["lines"] = list(lines)
        if reserve:
            fields["reserve"] = True
        _add_lease(fields, lease)
        return cast(Allocation, self._change(chassis, "allocate", fields))

    # Leases.
    def leases(self) -> List[LeaseInfo]:
        """Every lease the service holds."""
        return list(self.request("GET", "/v1/leases")["leases"])

    def lease_new(self, chassis: str, seconds: int) -> LeaseInfo:
        """Makes a lease of this client on the chassis that ends by itself seconds (1 to
        86,400) from now unless renewed; ending, it clears the routes and releases the
        reservations still held under it."""
        answer = self.request("POST", "/v1/leases",
                              {"client": self.client, "chassis": chassis, "seconds": seconds})
        return cast(LeaseInfo, answer["lease"])

    def lease_renew(self, lease: "LeaseId", seconds: Optional[int] = None) -> LeaseInfo:
        """Moves the lease's deadline to now plus seconds (default: the lease's own)."""
        fields: Json = {"client": self.client}
        if seconds is not None:
            fields["seconds"] = seconds
        answer = self.request("POST", _lease_path(lease, "renew"), fields)
        return cast(LeaseInfo, answer["lease"])

    def lease_end(self, lease: "LeaseId") -> LeaseEnd:
        """Ends the lease: clears its routes and releases its reservations as one change."""
        return cast(LeaseEnd, self.request("POST", _lease_path(lease, "end"),
                                           {"client": self.client}))

    def lease(self, chassis: str, seconds: int = 30) -> "Lease":
        """Makes a lease (as lease_new) and answers it as a Lease. Used in a with block, it is
        renewed in the background at about a third of seconds and ended when the block ends,
        also by an exception:

            with client.lease(chassis, seconds=30) as lease:
                lease.allocate(1, [3])
        """
        return Lease(self, self.lease_new(chassis, seconds))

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
                                          str(error_field.get("message")), response.status,
                                          answer)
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


class Lease:
    """A lease of the service (Client.lease makes one): the routes and reservations taken
    through its methods are held under it, and the service clears and releases them when it
    ends, by end() or when it is not renewed in time (a crashed test frees its lines).

    As a context manager it renews itself in the background (a daemon thread, on a connection
    of its own, about every third of its seconds) and ends when the block ends, also by an
    exception, which then propagates. A failed renewal is kept in renew_error and tried again
    at the next turn; a lease the service no longer knows (not_found) is not renewed again, and
    its end() then raises. When the block ends by an exception and the end fails too, the
    exception propagates and end_error holds the end's failure.

    id, chassis, seconds, info (the LeaseInfo of the latest renewal), client (the Client),
    ended (the LeaseEnd once ended)."""

    def __init__(self, client: Client, info: LeaseInfo) -> None:
        self.client = client
        self.info = info
        self.id: str = info["id"]
        self.chassis: str = info["chassis"]
        self.seconds: int = info["seconds"]
        self.renew_error: Optional[Exception] = None
        self.end_error: Optional[Exception] = None
        self.ended: Optional[LeaseEnd] = None
        self._stop = threading.Event()
        self._renewed = threading.Event()  # by renew(): the next turn counts from now
        self._renewer: Optional[threading.Thread] = None

    def __repr__(self) -> str:
        return f"<Lease {self.id} of {self.info['client']} on {self.chassis}>"

    def __enter__(self) -> "Lease":
        if self.ended is None and self._renewer is None:
            self._renewer = threading.Thread(target=self._renew_in_turn,
                                             name=f"lease {self.id}", daemon=True)
            self._renewer.start()
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        if error is None:
            self.end()
            return
        try:
            self.end()
        except (ChassisRouteError, ServiceRefusedError, ServiceUnreachableError) as failure:
            # The block's exception says what went wrong first; the end's failure stays
            # reachable beside it.
            self.end_error = failure
            if hasattr(error, "add_note"):
                error.add_note(f"ending the lease {self.id} failed too: {failure}")

    def _renew_in_turn(self) -> None:
        renewer = self.client._clone()
        try:
            while True:
                # The seconds are the lease's latest: renew(seconds) may have shortened them.
                renewed = self._renewed.wait(self.seconds / 3)
                self._renewed.clear()
                if self._stop.is_set():
                    return
                if renewed:
                    continue
                try:
                    self.info = renewer.lease_renew(self.id)
                    self.renew_error = None
                except ServiceRefusedError as failure:
                    self.renew_error = failure
                    if failure.code in ("not_found", "not_owner"):
                        return  # the lease is gone or not ours: renewing cannot help
                except (ChassisRouteError, ServiceUnreachableError) as failure:
                    self.renew_error = failure
        finally:
            renewer.close()

    def _stop_renewing(self) -> None:
        renewer = self._renewer
        self._stop.set()
        self._renewed.set()
        if renewer is not None and renewer is not threading.current_thread():
            # A renewal under way ends within the connection's timeout.
            renewer.join(self.client._timeout + 1.0)

    def renew(self, seconds: Optional[int] = None) -> LeaseInfo:
        """Moves the deadline to now plus seconds (default: the lease's own)."""
        self.info = self.client.lease_renew(self.id, seconds)
        self.seconds = self.info["seconds"]
        self._renewed.set()
        return self.info

    def end(self) -> LeaseEnd:
        """Stops the renewals and ends the lease: its routes are cleared and its reservations
        released as one change. Once ended, answers that end again."""
        self._stop_renewing()
        if self.ended is None:
            self.ended = self.client.lease_end(self.id)
        return self.ended

    def set_route(self, source: int, destination: Destination, line: int, mode: int = 0,
                  destination_line: Optional[int] = None, force: bool = False) -> ChangeAnswer:
        """Client.set_route on the lease's chassis, held under the lease."""
        return self.client.set_route(self.chassis, source, destination, line, mode,
                                     destination_line, force, lease=self.id)

    def reserve(self, segment: int, line: int) -> ChangeAnswer:
        """Client.reserve on the lease's chassis, held under the lease."""
        return self.client.reserve(self.chassis, segment, line, lease=self.id)

    def changes(self, steps: Sequence[Step], *, force: bool = False) -> ChangesAnswer:
        """Client.changes on the lease's chassis; its set and reserve steps are held under the
        lease."""
        return self.client.changes(self.chassis, steps, force=force, lease=self.id)

    def allocate(self, source: int, destinations: Destination, *, mode: Optional[int] = None,
                 lines: Optional[Sequence[int]] = None, reserve: bool = False) -> Allocation:
        """Client.allocate on the lease's chassis, held under the lease."""
        return self.client.allocate(self.chassis, source, destinations, mode=mode, lines=lines,
                                    reserve=reserve, lease=self.id)


# A lease as the requests name it: its id or the Lease.
LeaseId = Union[str, Lease]
LeaseRef = Optional[LeaseId]


def _lease_id(lease: LeaseId) -> str:
    return lease.id if isinstance(lease, Lease) else lease


def _lease_path(lease: LeaseId, action: str) -> str:
    return f"/v1/leases/{urllib.parse.quote(_lease_id(lease), safe='')}/{action}"


def _add_lease(fields: Json, lease: LeaseRef) -> None:
    if lease is not None:
        fields["lease"] = _lease_id(lease)


def _segments(destinations: Destination) -> List[int]:
    if isinstance(destinations, int):
        return [destinations]
    if isinstance(destinations, (str, bytes)):
        raise TypeError(f"destinations are a segment or a list of segments, not "
                        f"{destinations!r}")
    return list(destinations)


__all__ = ["Allocation", "By", "ChangeAnswer", "ChangesAnswer", "ChassisRouteError",
           "ClearStep", "Client", "DEFAULT_SOCKET", "Destination", "FreeLines", "HeldRoute",
           "Lease", "LeaseEnd", "LeaseId", "LeaseInfo", "LibraryCode", "LineReason",
           "ReleaseStep", "Reservation", "ReserveStep", "SentCall", "ServiceRefusedError",
           "ServiceUnreachableError", "SetStep", "Step", "StepOutcome", "clear_step",
           "login_name", "release_step", "reserve_step", "set_step"]
