// Views of the plain overlay widget types, shared by the now-playing renderer and the overlays.
export { TextWidgetView } from "./TextWidgetView";
export { ShapeWidgetView, PathWidgetView } from "./ShapeWidgetView";
export { ColorWidgetView, BrowserSourceWidgetView, SoundWidgetView, ImageWidgetView, VideoWidgetView } from "./MediaWidgetViews";
export { WidgetPlaceholder } from "./WidgetPlaceholder";
export { OverlayLiveContext } from "./live";
export { fillTemplate, eventTemplateVars, templateTokens, type StreamEvent } from "./templates";
export { textPathGeometry, polygonPoints, starPoints, smoothPathData } from "./geometry";
export { useAutoFitFontSize } from "./auto-fit";
export type { ViewWidget } from "./widget";
