#pragma once

// The four pages of the dashboard window, in tab order.
enum class DashboardPage { cockpit, community, poker, shuihuCards };
