/* consumer.c - a tiny host built against an installed qv7730tr: opens the chassis named on
 * the command line, sets line 5 from segment 1 to segment 2, asks for a bad route (named with
 * qv7730tr_codes.h), resumes. */
#include <qv7730tr.h>
#include <qv7730tr_codes.h>

#include <stdio.h>

int main(int argc, char** argv)
{
    uint64_t session = 0;
    int32_t code;
    if (argc != 2) {
        fprintf(stderr, "usage: consumer CHASSIS\n");
        return 2;
    }
    code = ChassisRoute_Initialize();
    if (code == 0)
        code = ChassisRoute_OpenChassis(argv[1], &session);
    printf("open %d\n", (int)code);
    if (code >= 0) {
        code = ChassisRoute_SetRoute(session, 1, 5, 2, 5, 0);
        printf("set %d\n", (int)code);
        const int32_t bad = ChassisRoute_SetRoute(session, 1, 8, 2, 8, 0);
        printf("bad %d %s\n", (int)bad, qv7730trCodeName(bad));
        if (code >= 0)
            code = ChassisRoute_NotifyPowerResumeEvent(session);
        printf("resume %d\n", (int)code);
        ChassisRoute_CloseChassis(session);
    }
    ChassisRoute_Finalize();
    return code < 0;
}
