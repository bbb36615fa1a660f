// The source of the layer-closure libraries; their content is the layer
// archive they link whole.
