#include "input/nominal_screen.h"
#include "input/input_ops.h"

int32_t nominal_system_metrics(int32_t index) {
  switch (index) {
    case METRIC_PRIMARY_WIDTH:
    case METRIC_VIRTUAL_WIDTH: return NOMINAL_WIDTH;
    case METRIC_PRIMARY_HEIGHT:
    case METRIC_VIRTUAL_HEIGHT: return NOMINAL_HEIGHT;
    default: return 0;
  }
}
