#pragma once
// Serving second launches in the running application: every hand-over the primary's listener
// receives is carried to the GTK main loop, where the deep-link facility is offered its arguments
// and then on_second_instance runs (receive_second_launch).
//
// Call once, from the setup hook on the main thread. `app` and `links` must live as long as the
// process (the application's handle and its facility do); `primary` must outlive its serving.

#include "app/host/app_handle.h"
#include "app/shell/deep_link_facility.h"
#include "app/shell/single_instance.h"

namespace lanternwick::shell {

void serve_second_launches(SingleInstancePrimary& primary, host::AppHandle& app,
                           DeepLinkFacility& links);

}  // namespace lanternwick::shell
