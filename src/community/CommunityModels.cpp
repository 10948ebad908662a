#include "community/CommunityModels.h"
