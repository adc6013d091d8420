// Service manager: the systemd user backend.
