// The Linux side of the platform layer.
