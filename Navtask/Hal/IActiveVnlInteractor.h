#pragma once

// A part of the HAL that the HAL manager activates when the HAL starts and deactivates when it
// stops, each time with the property bag that the part was made with.

#include "Navtask/Diagnostics/IPropertyBag.h"

#include <boost/shared_ptr.hpp>

// The HAL manager's host event record; interactors are handed it and may leave it alone.
struct NAVTASKRL_EVENT;

namespace Vantrel
{
namespace Navtask
{

class IActiveVnlInteractor
{
public:
    virtual ~IActiveVnlInteractor() = default;

    virtual void activate(const boost::shared_ptr<IPropertyBag>& propertyBag,
                          const boost::shared_ptr<NAVTASKRL_EVENT>& eventRecord) = 0;
    virtual void deactivate() = 0;
};

} // namespace Navtask
} // namespace Vantrel
