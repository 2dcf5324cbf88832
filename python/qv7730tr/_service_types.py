"""The shapes of chassisrouted's answers as typed dictionaries (they stay the JSON objects the
service sent, so each reads as a dict), and the steps of a multi-step change with the helpers
that make them. qv7730tr.service re-exports every name here."""

from typing import Any, Dict, List, Literal, Optional, Sequence, TypedDict, Union, cast

# A route's destination: one segment, or the segments of a route from segment 2 to both sides
# (and 1:L>3, 3:L>1 across both bridges, given as a single segment).
Destination = Union[int, Sequence[int]]


class By(TypedDict, total=False):
    """Who acted: {"user", "uid"} for a peer of the Unix socket, {"token": True} over TCP."""

    user: str
    uid: int
    token: bool


class LibraryCode(TypedDict):
    """A code of the library as the service names it (a warning of a change)."""

    code: int
    name: Optional[str]
    meaning: str


class _HeldRouteFields(TypedDict):
    route: str
    sourceSegment: int
    sourceLine: int
    destinationSegment: int
    destinationLine: int
    mode: int
    client: str
    by: Optional[By]
    setAt: str


class HeldRoute(_HeldRouteFields, total=False):
    """A route of the chassis's listing. A route across both bridges, or from segment 2 to both
    sides, is one entry ("1:5>3", "2:5>1,3") whose parts are its library routes, each with the
    composite's text as group; destinationSegment is then its last destination. lease: the
    lease it is held under; uncertain: a clear of it (or of a part) failed, so the bridge may
    still carry it."""

    destinations: List[int]
    parts: List["HeldRoute"]
    group: str
    lease: str
    uncertain: bool


class _ReservationFields(TypedDict):
    segment: int
    line: int
    client: str
    by: Optional[By]
    reservedAt: str


class Reservation(_ReservationFields, total=False):
    """A reserved line of a segment; lease: the lease it is held under."""

    lease: str


class _SentCallFields(TypedDict):
    call: str
    route: str
    code: int


class SentCall(_SentCallFields, total=False):
    """One library call the service sent to the bridges and the code it returned. In a
    multi-step change, step is the step it belongs to (from 0) and undo marks the calls that
    undid the change after a call failed part way."""

    mode: int
    step: int
    undo: bool


class LineReason(TypedDict):
    """A line that cannot be taken, and why."""

    line: int
    reason: str


class _ChangeAnswerFields(TypedDict):
    chassis: str
    sent: List[SentCall]


class ChangeAnswer(_ChangeAnswerFields, total=False):
    """The answer of set, clear, reserve, release: the calls sent; held, the route now held
    (None after a clear); replaced, the client's own opposite direction that was cleared first;
    reservation or released, the line reserved or released; warning, the library's warning
    code (the change took effect); event, the id of the change event."""

    event: int
    held: Optional[HeldRoute]
    replaced: str
    reservation: Optional[Reservation]
    released: Dict[str, int]
    warning: LibraryCode
    message: str


class _StepOutcomeFields(TypedDict):
    kind: str


class StepOutcome(_StepOutcomeFields, total=False):
    """A step of a multi-step change as the service took it: its kind with the route's text and
    code, or the segment and line of a reservation."""

    route: str
    code: int
    segment: int
    line: int


class _ChangesAnswerFields(TypedDict):
    chassis: str
    done: bool
    steps: List[StepOutcome]
    sent: List[SentCall]
    undone: bool
    mayCarry: List[str]
    routes: List[HeldRoute]
    reservations: List[Reservation]


class ChangesAnswer(_ChangesAnswerFields, total=False):
    """The answer of a multi-step change. done: every step was done. undone: a library call
    failed part way and the steps done were undone; mayCarry, the routes an undo could not
    bring back (listed uncertain). failedStep: the step (from 0) that was refused or failed.
    routes and reservations: the chassis's listing after the change. A change that was not
    done raises instead; the exception's answer holds this."""

    event: int
    failedStep: int
    error: Dict[str, Any]


class _AllocationFields(TypedDict):
    chassis: str
    line: int
    route: str
    held: HeldRoute
    reservations: List[Reservation]
    sent: List[SentCall]


class Allocation(_AllocationFields, total=False):
    """A route on a free line the service picked: line, the route's text ("1:5>3"), held, its
    listing entry, and reservations, the lines reserved with it (reserve=True)."""

    event: int


class FreeLines(TypedDict):
    """The lines on which a route from source to destinations could be set now by client:
    free, in ascending order, and taken, each with the reason."""

    chassis: str
    source: int
    destinations: List[int]
    mode: int
    client: Optional[str]
    free: List[int]
    taken: List[LineReason]


class _LeaseInfoFields(TypedDict):
    id: str
    client: str
    chassis: str
    seconds: int
    deadline: str
    createdAt: str


class LeaseInfo(_LeaseInfoFields, total=False):
    """A lease as the service holds it: its id ("l-" and 16 hex digits), its client and chassis,
    the seconds each renewal adds, the deadline (UTC, as "2027-01-01T06:00:00.000Z") and who
    made it."""

    by: Optional[By]


class LeaseEnd(ChangesAnswer, total=False):
    """The answer of ending a lease: the change that cleared its routes and released its
    reservations (kind "lease-end"), the lease as it was, and ended."""

    lease: LeaseInfo
    ended: bool


class _SetStepFields(TypedDict):
    kind: Literal["set"]
    sourceSegment: int
    sourceLine: int


class SetStep(_SetStepFields, total=False):
    """A step that sets a route: destinationSegment (and destinationLine) or destinations."""

    destinationSegment: int
    destinationLine: int
    destinations: List[int]
    mode: int
    force: bool


class _ClearStepFields(TypedDict):
    kind: Literal["clear"]
    sourceSegment: int
    sourceLine: int


class ClearStep(_ClearStepFields, total=False):
    """A step that clears a route, given as a set step gives it."""

    destinationSegment: int
    destinationLine: int
    destinations: List[int]
    force: bool


class ReserveStep(TypedDict):
    """A step that reserves a segment's line."""

    kind: Literal["reserve"]
    segment: int
    line: int


class _ReleaseStepFields(TypedDict):
    kind: Literal["release"]
    segment: int
    line: int


class ReleaseStep(_ReleaseStepFields, total=False):
    """A step that releases a reserved line (force: another client's too)."""

    force: bool


Step = Union[SetStep, ClearStep, ReserveStep, ReleaseStep]


def route_fields(source: int, destination: Destination, line: int,
                 destination_line: Optional[int]) -> Dict[str, Any]:
    """The request fields of a route: destinationSegment and destinationLine (default line) for
    one destination, destinations for a list (destinationLine only when given, which the
    service refuses beside a list)."""
    fields: Dict[str, Any] = {"sourceSegment": source, "sourceLine": line}
    if isinstance(destination, int):
        fields["destinationSegment"] = destination
        fields["destinationLine"] = line if destination_line is None else destination_line
        return fields
    if isinstance(destination, (str, bytes)):
        raise TypeError(f"a destination is a segment or a list of segments, not {destination!r}")
    fields["destinations"] = list(destination)
    if destination_line is not None:
        fields["destinationLine"] = destination_line
    return fields


def set_step(source: int, destination: Destination, line: int, mode: int = 0,
             destination_line: Optional[int] = None, force: Optional[bool] = None) -> SetStep:
    """A step that sets the route from source's line to destination: a segment (3 from 1, or 1
    from 3, is the route across both bridges) or a list ([1, 3] from 2). force: this step's
    own, else the change's."""
    step: Dict[str, Any] = {"kind": "set", **route_fields(source, destination, line,
                                                          destination_line), "mode": mode}
    if force is not None:
        step["force"] = force
    return cast(SetStep, step)


def clear_step(source: int, destination: Destination, line: int,
               destination_line: Optional[int] = None,
               force: Optional[bool] = None) -> ClearStep:
    """A step that clears the route given as set_step gives it (a composite route whole)."""
    step: Dict[str, Any] = {"kind": "clear", **route_fields(source, destination, line,
                                                            destination_line)}
    if force is not None:
        step["force"] = force
    return cast(ClearStep, step)


def reserve_step(segment: int, line: int) -> ReserveStep:
    """A step that reserves the segment's line for the change's client."""
    return {"kind": "reserve", "segment": segment, "line": line}


def release_step(segment: int, line: int, force: Optional[bool] = None) -> ReleaseStep:
    """A step that releases the segment's line (force: another client's reservation too)."""
    step: ReleaseStep = {"kind": "release", "segment": segment, "line": line}
    if force is not None:
        step["force"] = force
    return step
