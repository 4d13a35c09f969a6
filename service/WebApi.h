// The web face's API description (OpenAPI 3.1), made at start from the stored forms of the
// published server classes.
#pragma once

#include <string>
#include <vector>

// `classes` are the published server classes; with `backup_path` it describes POST /api/backup.
std::string WebApiDescription(const std::vector<std::string>& classes, bool backup_path);
