// The raster layer's part of the engine's PlanServices table.
#include "raster/raster_stage.h"

#include "engine/plan_services.h"

namespace krpls::raster {

void InstallPlanServices() {
  engine::PlanServices services = engine::GetPlanServices();
  services.buildColorProcessor = BuildColorProcessorFor;
  services.freeColorProcessor = FreeColorProcessorFor;
  services.setColorProcessorPlan = SetColorProcessorPlan;
  services.convertRowBlock = ConvertRowBlock;
  engine::SetPlanServices(services);
}

}  // namespace krpls::raster
