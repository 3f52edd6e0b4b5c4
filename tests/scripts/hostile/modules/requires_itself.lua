return require("modules.requires_itself")
