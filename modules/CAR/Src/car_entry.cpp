// Entry of the agent program, started by the agent service once per
// sub-job with its command line.
#include "car_internal.h"

int main(int argc, char** argv)
{
    return car::runAgent(argc, argv);
}
